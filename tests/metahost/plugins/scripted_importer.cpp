// A test importer that does what the first line of its file says:
// "decline", "raise", "print", "sleep-ms N" (then imports), "leave-scope"
// (opens a release scope and returns with it open), "print-then-segv",
// "deep N" (answers a dictionary nested N levels), "pid" (answers its
// process), "stall" (says "stalling in PID" on standard error and never
// returns), "unlink PATH" (removes PATH, then imports), or anything else:
// import, with attributes of every kind and the content type it was handed.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "file_text.h"
#include "importer_frame.h"

namespace {

void set(HostObject* attributes, const char* key, HostObject* value) {
    host_dict_set(attributes, host_string_constant(key), value);
    host_release(value);
}

}  // namespace

Boolean GetMetadataForFile(void*, HostObject* attributes, HostObject* contentTypeUTI, HostObject* pathToFile) {
    const std::string text = testplugin::file_text(pathToFile);
    const std::string order = testplugin::first_line(text);
    if (order == "decline") return 0;
    if (order == "leave-scope") {
        host_release_scope();
        return 1;
    }
    if (order == "raise") host_raise("ScriptedError", "the file asked for an error");
    if (order == "print") {
        std::printf("printed by scripted_importer on standard output\n");
        std::fflush(stdout);
    }
    if (order == "print-then-segv") {
        std::printf("last words of scripted_importer\n");
        std::raise(SIGSEGV);
    }
    if (order.rfind("deep ", 0) == 0) {
        HostObject* at = attributes;
        for (int i = 1; i < std::stoi(order.substr(5)); ++i) {
            HostObject* inner = host_dict_new();
            host_dict_set(at, host_string_constant("k"), inner);
            host_release(inner);
            at = inner;
        }
        return 1;
    }
    if (order == "pid") {
        set(attributes, "pid", host_number_new(::getpid()));
        return 1;
    }
    if (order == "stall") {
        std::fprintf(stderr, "stalling in %d\n", static_cast<int>(::getpid()));
        for (;;) ::pause();
    }
    if (order.rfind("unlink ", 0) == 0) ::unlink(order.substr(7).c_str());
    if (order.rfind("sleep-ms ", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(order.substr(9))));

    size_t length = 0;
    const char* type = host_string_bytes(contentTypeUTI, &length);
    set(attributes, "content_type_seen", host_string_from_path(std::string(type, length).c_str()));
    set(attributes, "first_line", host_string_from_path(order.c_str()));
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
