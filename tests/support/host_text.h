// Test support: the bytes of a host string, as a std::string.
#pragma once

#include <cstddef>
#include <string>

#include "host/host_services.h"

namespace testsupport {

inline std::string text_of(const HostObject* string) {
    size_t length = 0;
    const char* bytes = host_string_bytes(string, &length);
    return std::string(bytes, length);
}

}  // namespace testsupport
