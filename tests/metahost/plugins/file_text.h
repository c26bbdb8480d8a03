// Test importers read their orders from the file they are handed.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "host/host_services.h"

namespace testplugin {

inline std::string file_text(HostObject* pathToFile) {
    std::ifstream in(host_string_bytes(pathToFile, nullptr), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Marks a file as imported by this importer.
inline Boolean imported(HostObject* attributes, const char* importer) {
    HostObject* value = host_string_from_utf8(importer);
    host_dict_set(attributes, host_string_constant("test_importer"), value);
    host_release(value);
    return 1;
}

}  // namespace testplugin
