/*
 * Guesses a file's content type from its name and first bytes through GIO. sniff_file opens the
 * file, accepts regular files alone and reads one buffer; guess_content_type turns that into a
 * type, falling back to a generic one.
 */
#include "content_type.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace metahost {

namespace {

// As much as the MIME database's magic rules look at in practice.
constexpr size_t kSniffBytes = 4096;

}  // namespace

std::string guess_content_type(const std::string& path, const unsigned char* data, size_t size) {
    gboolean uncertain = FALSE;
    gchar* type = nullptr;
    {
        GioCall call;
        type = g_content_type_guess(path.c_str(), data, size, &uncertain);
    }
    std::string out = type != nullptr ? type : "application/octet-stream";
    g_free(type);
    return out;
}

Sniff sniff_file(const std::string& path, bool guess) {
    Sniff s;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type of file is known only after fstat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        s.detail = std::strerror(errno);
        return s;
    }
    struct stat st{};
    unsigned char buffer[kSniffBytes];
    ssize_t n = 0;
    if (::fstat(fd, &st) != 0) {
        s.detail = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        s.detail = S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
    } else {
        do {
            n = ::read(fd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            s.detail = std::strerror(errno);
        } else {
            s.readable = true;
        }
    }
    ::close(fd);
    if (s.readable && guess) s.content_type = guess_content_type(path, buffer, static_cast<size_t>(n));
    return s;
}

}  // namespace metahost
