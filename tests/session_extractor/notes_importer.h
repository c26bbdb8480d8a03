// Test support for the session notes importer: a temporary folder for notes
// files, the module loaded as a host loads it, and one import call with its
// standard output and diagnostic dump captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_handles.h"
#include "support/descriptors.h"
#include "host/host_services.h"
#include "support/host_text.h"
#include "support/plugin_loader.h"
#include "support/temp_dir.h"

namespace notes_test {

inline constexpr char kNotesType[] = "text/x-debug-session-notes";
inline constexpr char kSessionKey[] = "com_zorvo_dbgSessionName";
inline constexpr char kBrelkKey[] = "com_zorvo_dbgBrelkNumber";
inline constexpr char kConvertMessage[] = "failed to convert path or uti to a c-string.\n";

// Points the host's diagnostic stream at a temporary file while it lives.
class DiagnosticCapture {
public:
    DiagnosticCapture() : file_(std::tmpfile()) {
        if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
        host_set_diagnostic_stream(file_);
    }
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;
    ~DiagnosticCapture() {
        host_set_diagnostic_stream(nullptr);
        std::fclose(file_);
    }

    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, n);
        return out;
    }

private:
    FILE* file_;
};

// The host's own dump of an object, to compare the importer's dump with.
inline std::string dump_of(const HostObject* object) {
    DiagnosticCapture capture;
    host_dump(object);
    return capture.text();
}

using testsupport::open_descriptor_count;

struct ImportOutcome {
    Boolean result;
    std::string out;   // standard output
    std::string dump;  // the host's diagnostic stream
};

class NotesImportTest : public ::testing::Test {
protected:
    // Writes `bytes` to `name` (raw path bytes, below the folder) and answers its path.
    std::string write_notes(const std::string& name, const std::string& bytes) const {
        return scratch_.write(name, bytes);
    }

    // One call of the ImportFile slot with raw path and identifier bytes. Every
    // call must leave the process's open files as it found them.
    ImportOutcome import(const std::string& path, const std::string& type = kNotesType) {
        host::Ref pathString(host_string_from_path(path.c_str()));
        host::Ref typeString(host_string_from_path(type.c_str()));
        DiagnosticCapture dump;
        const size_t descriptors = open_descriptor_count();
        ::testing::internal::CaptureStdout();
        const Boolean result = importer_.import(attributes_.get(), typeString.get(), pathString.get());
        ImportOutcome outcome{result, ::testing::internal::GetCapturedStdout(), dump.text()};
        EXPECT_EQ(open_descriptor_count(), descriptors) << "the import left a file open";
        return outcome;
    }

    // The text of a string attribute, or nothing when absent.
    std::optional<std::string> string_attribute(const char* key) const {
        const HostObject* value = host_dict_get(attributes_.get(), key);
        if (value == nullptr) return std::nullopt;
        EXPECT_EQ(host_kind(value), HostKindString) << key;
        return testsupport::text_of(value);
    }

    // The strings of the keywords list, or nothing when absent.
    std::optional<std::vector<std::string>> keywords_attribute() const {
        const HostObject* list = host_dict_get(attributes_.get(), host_string_bytes(host_attr_keywords, nullptr));
        if (list == nullptr) return std::nullopt;
        EXPECT_EQ(host_kind(list), HostKindArray);
        std::vector<std::string> words;
        for (size_t i = 0; i < host_array_count(list); ++i) words.push_back(testsupport::text_of(host_array_at(list, i)));
        return words;
    }

    testsupport::ScratchDir scratch_{"session_notes"};
    std::string dir_ = scratch_.path().string();
    host::Ref attributes_{host_dict_new()};
    testsupport::LoadedPlugin plugin_{"session_extractor"};
    testsupport::Importer importer_{plugin_.factory()};
};

}  // namespace notes_test
