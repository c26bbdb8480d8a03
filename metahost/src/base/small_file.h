// Reading a small file whole, such as a manifest: only a regular file, never
// waiting on a FIFO or device, and never more than a bound.
#pragma once

#include <cstddef>
#include <string>

namespace metahost {

// The whole file at `path` in `text`; false with the reason when it cannot
// be opened, is not a regular file or holds more than `limit` bytes.
bool read_small_file(const std::string& path, size_t limit, std::string& text, std::string& reason);

}  // namespace metahost
