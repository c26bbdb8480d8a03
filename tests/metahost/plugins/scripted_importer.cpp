// A test importer that does what the lines of its file say, one order per
// line until one of them ends the call: "decline", "raise", "throw-std" (a
// std::runtime_error), "throw-int", "leave-scope" (returns with a release
// scope of its own open), "raise-in-scope" (raises with one open), "vanish"
// (removes the file, then asks the host for its bytes and declines when
// there are none), "shrink" (takes the host's bytes of the file, cuts the
// file to its first line, reads the last byte it was given and imports),
// "print-then-segv", "deep N" (answers a dictionary nested
// N levels), "pid" (answers its process), "stall" (says "stalling in PID" on
// standard error and never returns). "print", "sleep-ms N", "unlink PATH"
// (removes PATH) and "interrupt" (sends SIGINT to its own process: the host,
// when it imports in its process) go on to the next line. Anything else imports, with
// attributes of every kind and the content type it was handed.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "file_text.h"
#include "importer_frame.h"

namespace {

void set(HostObject* attributes, const char* key, HostObject* value) {
    host_dict_set(attributes, host_string_constant(key), value);
    host_release(value);
}

// Carries out the orders that fail the call or leave something behind.
bool misbehaves(const std::string& order, HostObject* pathToFile, Boolean& answer) {
    if (order == "raise") host_raise("ScriptedError", "the file asked for an error");
    if (order == "throw-std") throw std::runtime_error("the file asked for a standard exception");
    if (order == "throw-int") throw 42;
    if (order == "raise-in-scope") {
        host_release_scope();
        host_raise("ScriptedError", "raised inside an open scope");
    }
    if (order == "leave-scope") {
        host_release_scope();
        answer = 1;
        return true;
    }
    if (order == "vanish") {
        ::unlink(host_string_bytes(pathToFile, nullptr));
        HostObject* scope = host_release_scope();
        answer = host_file_bytes(pathToFile) != nullptr ? 1 : 0;
        host_release_scope_close(scope);
        return true;
    }
    if (order == "shrink") {
        HostObject* scope = host_release_scope();
        if (HostObject* data = host_file_bytes(pathToFile); data != nullptr && host_data_length(data) > 0) {
            if (::truncate(host_string_bytes(pathToFile, nullptr), static_cast<off_t>(order.size() + 1)) == 0) {
                [[maybe_unused]] const volatile uint8_t last = host_data_bytes(data)[host_data_length(data) - 1];
            }
        }
        host_release_scope_close(scope);
        answer = 1;
        return true;
    }
    if (order == "print-then-segv") {
        std::printf("last words of scripted_importer\n");
        std::raise(SIGSEGV);
    }
    if (order == "stall") {
        std::fprintf(stderr, "stalling in %d\n", static_cast<int>(::getpid()));
        for (;;) ::pause();
    }
    return false;
}

// Carries out the orders that end the call; false when `order` is not one.
bool ends_call(const std::string& order, HostObject* attributes, HostObject* pathToFile, Boolean& answer) {
    if (misbehaves(order, pathToFile, answer)) return true;
    if (order == "decline") {
        answer = 0;
    } else if (order.rfind("deep ", 0) == 0) {
        HostObject* at = attributes;
        for (int i = 1; i < std::stoi(order.substr(5)); ++i) {
            HostObject* inner = host_dict_new();
            host_dict_set(at, host_string_constant("k"), inner);
            host_release(inner);
            at = inner;
        }
        answer = 1;
    } else if (order == "pid") {
        set(attributes, "pid", host_number_new(::getpid()));
        answer = 1;
    } else {
        return false;
    }
    return true;
}

}  // namespace

Boolean GetMetadataForFile(void*, HostObject* attributes, HostObject* contentTypeUTI, HostObject* pathToFile) {
    const std::string text = testplugin::file_text(pathToFile);
    std::istringstream lines(text);
    for (std::string order; std::getline(lines, order);) {
        Boolean answer = 0;
        if (ends_call(order, attributes, pathToFile, answer)) return answer;
        if (order == "print") {
            std::printf("printed by scripted_importer on standard output\n");
            std::fflush(stdout);
        } else if (order.rfind("sleep-ms ", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(order.substr(9))));
        } else if (order.rfind("unlink ", 0) == 0) {
            ::unlink(order.substr(7).c_str());
        } else if (order == "interrupt") {
            ::kill(::getpid(), SIGINT);
        } else {
            break;
        }
    }

    size_t length = 0;
    const char* type = host_string_bytes(contentTypeUTI, &length);
    set(attributes, "content_type_seen", host_string_from_path(std::string(type, length).c_str()));
    set(attributes, "first_line", host_string_from_path(testplugin::first_line(text).c_str()));
    set(attributes, "size", host_number_new(static_cast<int64_t>(text.size())));
    HostObject* list = host_array_new(2);
    HostObject* one = host_string_constant("one");
    host_array_append(list, one);
    HostObject* two = host_number_new(2);
    host_array_append(list, two);
    host_release(two);
    set(attributes, "list", list);
    return testplugin::imported(attributes, "scripted_importer");
}
