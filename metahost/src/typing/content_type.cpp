#include "typing/content_type.h"
#include "host/full_io.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace metahost {

namespace {

std::string take_type(gchar* type) {
    std::string out = type != nullptr ? type : "application/octet-stream";
    g_free(type);
    return out;
}

}  // namespace

std::optional<std::string> content_type_from_name(const std::string& path) {
    gboolean uncertain = TRUE;
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    if (uncertain) {
        g_free(type);
        return std::nullopt;
    }
    return take_type(type);
}

std::vector<std::optional<std::string>> content_types_from_names(const std::vector<const std::string*>& paths) {
    static std::mutex lookups;
    std::vector<std::optional<std::string>> types;
    types.reserve(paths.size());
    std::lock_guard guard(lookups);
    for (const std::string* path : paths) types.push_back(content_type_from_name(*path));
    return types;
}

std::string guess_content_type(const std::string& path, std::string_view head) {
    // Never null, even when empty: GIO then answers the empty-file type.
    const auto* data = reinterpret_cast<const guchar*>(head.data());
    return take_type(g_content_type_guess(path.c_str(), data, head.size(), nullptr));
}

std::string access_problem(const std::string& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) return {};
    return std::strerror(errno);
}

Sniff sniff_file(const std::string& path, bool read_head) {
    Sniff s;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        s.detail = std::strerror(errno);
        return s;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        s.detail = std::strerror(errno);
        ::close(fd);
        return s;
    }
    s.stat = file_stat_of(st);
    if (!S_ISREG(st.st_mode)) {
        s.detail = S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
    } else if (read_head) {
        s.head.resize(kSniffBytes);
        const ssize_t n = host::retry_interrupted([&] { return ::read(fd, s.head.data(), s.head.size()); });
        if (n < 0) {
            s.detail = std::strerror(errno);
            s.head.clear();
        } else {
            s.head.resize(static_cast<size_t>(n));
            s.readable = true;
        }
    } else {
        s.readable = true;
    }
    ::close(fd);
    return s;
}

FileType look_at_file(const std::string& path) { return look_at_file(path, content_type_from_name(path)); }

FileType look_at_file(const std::string& path, std::optional<std::string> by_name) {
    FileType t;
    if (by_name) {
        t.content_type = std::move(*by_name);
        return t;
    }
    Sniff sniff = sniff_file(path, true);
    t.opened = true;
    t.problem = std::move(sniff.detail);
    t.guess_pending = sniff.readable;
    t.head = std::move(sniff.head);
    t.stat = sniff.stat;
    return t;
}

FileType detect_content_type(const std::string& path) {
    FileType t = look_at_file(path);
    if (t.guess_pending) {
        t.content_type = guess_content_type(path, t.head);
        t.guess_pending = false;
    }
    return t;
}

}  // namespace metahost

#if defined(__SANITIZE_THREAD__)
// GIO takes its own lock around every content-type call, and the MIME
// database it loads lazily is read and written under that lock only. The
// lock is GLib's own futex-based mutex, which the thread sanitizer cannot
// see (GLib is not instrumented), so it reports the loading and the lookups
// of two calls (the mapping of the database, then reads of it by GIO or by
// GLib's string copies under that lock) as racing. Ignoring what GIO and GLib
// do through the sanitizer's interceptors hides only accesses made inside
// those libraries; every access of metahost's own code stays checked. This
// program is the shipped one: no lock of its own is added for the sanitizer.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "called_from_lib:libgio-2.0.so.0\ncalled_from_lib:libglib-2.0.so.0\n";
}
#endif
