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

#if defined(__SANITIZE_THREAD__)
#define METAHOST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define METAHOST_THREAD_SANITIZER 1
#endif
#endif

// Held around every content-type call into GIO. GIO is thread-safe and
// serialises these calls itself, so normal builds take no lock of their own.
// The thread sanitizer cannot see GLib's locks (GLib is not instrumented),
// so its builds serialise the calls here to show it the ordering of the MIME
// database's lazy loading.
class GioCall {
#ifdef METAHOST_THREAD_SANITIZER
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> guard_{lock()};
#endif
public:
    GioCall() {}  // user-provided, so a guard is never an "unused variable"
    GioCall(const GioCall&) = delete;
    GioCall& operator=(const GioCall&) = delete;
};

// GIO's guess from a name and leading bytes.
std::string guess_content_type(const std::string& path, const unsigned char* data, size_t size);

}  // namespace metahost
