// Fuzz target: the session notes import through the importer's ImportFile
// slot, on a file in memory holding the input's bytes.
//
// Checks: the answer is true; the dictionary holds exactly the entries the
// model derives from the file (per known key the first line whose value is
// UTF-8, the keywords as a list of that one whole value); the call dumped the
// dictionary; and every host object it made is gone after it.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "notes_model.h"

namespace {

struct Entries {
    std::optional<std::string> session, brelk, keywords;
};

Entries expected_entries(std::string_view file) {
    Entries e;
    for (std::string_view line : notesmodel::lines_as_read(file)) {
        const notesmodel::Parsed p = notesmodel::parse(line, 1024);
        if (p.result != 0) continue;
        // The host decides what is UTF-8.
        HostObject* probe = host_string_from_utf8(p.value.c_str());
        if (probe == nullptr) continue;
        host_release(probe);
        using notesmodel::equal_ignoring_ascii_case;
        std::optional<std::string>* slot = equal_ignoring_ascii_case(p.key, "session")    ? &e.session
                                           : equal_ignoring_ascii_case(p.key, "brelk")    ? &e.brelk
                                           : equal_ignoring_ascii_case(p.key, "keywords") ? &e.keywords
                                                                                          : nullptr;
        if (slot != nullptr && !slot->has_value()) *slot = p.value;
    }
    return e;
}

void check_string(HostObject* attributes, const char* key, const std::optional<std::string>& expected) {
    HostObject* value = host_dict_get(attributes, key);
    FUZZ_CHECK((value != nullptr) == expected.has_value());
    if (value != nullptr) FUZZ_CHECK(host_kind(value) == HostKindString && testsupport::text_of(value) == *expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::MemoryFile file;
    static const testsupport::Importer importer(MetadataImporterPluginFactory);
    static FILE* const dumps = std::tmpfile();
    FUZZ_CHECK(dumps != nullptr);
    file.write(data, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Entries expected = expected_entries(bytes);

    const testsupport::LiveObjects live;
    HostObject* path = host_string_from_path(file.path().c_str());
    HostObject* attributes = host_dict_new();
    std::rewind(dumps);
    host_set_diagnostic_stream(dumps);
    const Boolean answer = importer.import(attributes, host_string_constant("text/x-debug-session-notes"), path);
    host_set_diagnostic_stream(nullptr);
    std::fflush(dumps);

    FUZZ_CHECK(answer == 1);
    FUZZ_CHECK(std::ftell(dumps) > 0);
    check_string(attributes, "com_zorvo_dbgSessionName", expected.session);
    check_string(attributes, "com_zorvo_dbgBrelkNumber", expected.brelk);
    HostObject* keywords = host_dict_get(attributes, testsupport::text_of(host_attr_keywords).c_str());
    FUZZ_CHECK((keywords != nullptr) == expected.keywords.has_value());
    if (keywords != nullptr) {
        FUZZ_CHECK(host_kind(keywords) == HostKindArray && host_array_count(keywords) == 1);
        FUZZ_CHECK(testsupport::text_of(host_array_at(keywords, 0)) == *expected.keywords);
    }
    const size_t count = (expected.session ? 1 : 0) + (expected.brelk ? 1 : 0) + (expected.keywords ? 1 : 0);
    FUZZ_CHECK(host_dict_count(attributes) == count);
    host_release(attributes);
    host_release(path);
    fuzzsupport::expect_unchanged(live);
    return 0;
}
