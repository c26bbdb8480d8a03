// A file's content type from the desktop MIME database (GIO): its name and
// its first bytes.
#pragma once

#include <mutex>
#include <string>

namespace metahost {

struct Sniff {
    bool readable = false;
    std::string detail;        // why not readable
    std::string content_type;  // when readable and asked for
};

// Opens `path` (never waiting on a FIFO or device), checks that it is a
// regular file, reads its first bytes and, when `guess`, asks GIO for its
// content type.
Sniff sniff_file(const std::string& path, bool guess);

// Held around every content-type call into GIO. GIO serialises these calls
// itself with a lock of its own; taking ours as well costs nothing and lets
// the thread sanitizer see the ordering of the MIME database's lazy loading.
std::mutex& gio_lock();

// GIO's guess from a name and leading bytes.
std::string guess_content_type(const std::string& path, const unsigned char* data, size_t size);

}  // namespace metahost
