// Test support: the descriptors this process has open, to show that what a
// test ran left none behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace testsupport {

inline size_t open_descriptor_count() {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

}  // namespace testsupport
