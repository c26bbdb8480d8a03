/*
 * Opens an output file in stages, first the descriptor, then a comparison with the inputs, and
 * only then truncation and a stdio stream; it also reports the identity of the file behind a
 * stream.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace metahost {

FILE* open_output_file(const std::string& path, const std::vector<std::string>& inputs, std::string& error) {
    // Not inherited by isolation workers; not truncated before the check.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // The message is built before close(), which may change errno.
        error = "cannot write " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    for (const auto& input : inputs) {
        struct stat in{};
        // Device and inode are compared, not names, so a link to the same file matches too; an
        // input that cannot be examined is passed over.
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
            error = "the output file " + path + " is also an input";
            ::close(fd);
            return nullptr;
        }
    }
    // Pipes and devices have no contents to cut, so they skip this.
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor, and fclose() closes it.
    FILE* stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return stream;
}

std::optional<FileId> regular_file_of(FILE* stream) {
    struct stat st{};
    if (::fstat(::fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

}  // namespace metahost
