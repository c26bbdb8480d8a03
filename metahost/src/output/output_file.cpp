#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace metahost {

namespace {

// Not inherited by isolation workers; not truncated before the check. A
// device is opened without waiting for its line. A FIFO with no reader yet
// is waited on, as any writer of a FIFO waits (SIGINT or SIGTERM end the
// wait), so that its reader may start after metahost.
int open_for_writing(const std::string& path, bool append) {
    const int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : 0);
    int fd = ::open(path.c_str(), kFlags | O_NONBLOCK, 0666);
    struct stat st{};
    if (fd < 0 && errno == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        fd = ::open(path.c_str(), kFlags, 0666);
    }
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : 0;
    if (fd >= 0 && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

FILE* open_checked(const std::string& path, const std::vector<std::string>& inputs, bool append, std::string& error) {
    const int fd = open_for_writing(path, append);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    for (const auto& input : inputs) {
        struct stat in{};
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
            error = "the output file " + path + " is also an input";
            ::close(fd);
            return nullptr;
        }
    }
    if (!append && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    FILE* stream = ::fdopen(fd, append ? "a" : "w");
    if (stream == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return stream;
}

}  // namespace

FILE* open_output_file(const std::string& path, const std::vector<std::string>& inputs, std::string& error) {
    return open_checked(path, inputs, false, error);
}

FILE* open_append_file(const std::string& path, const std::vector<std::string>& inputs, std::string& error) {
    return open_checked(path, inputs, true, error);
}

std::optional<FileId> regular_file_of(FILE* stream) {
    struct stat st{};
    if (::fstat(::fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

}  // namespace metahost
