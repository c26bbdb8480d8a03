// Files metahost did not make (named by the user or by a manifest) are
// opened without an open that can wait: a FIFO waits for a writer, and a
// device may wait for ever or never end. Only regular files are taken.
#pragma once

#include <sys/types.h>

#include <string>

namespace metahost {

// An open descriptor, closed when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// What a file of `mode` is, for messages: "a FIFO", "a directory", ...
std::string file_kind(mode_t mode);

// `path` (links followed) opened for reading when it is a regular file;
// otherwise no descriptor, and why in `reason`: the system's
// error, or "a FIFO, not a regular file".
FileDescriptor open_regular_file(const std::string& path, std::string& reason);

// Why `path` is there but is not a regular file (links followed), found
// without opening it; empty when it is one or is not there at all. For files
// that a library opens by name itself.
std::string not_regular_file(const std::string& path);

// dlopen of the regular file at `path`. The descriptor checked is the one
// loaded, through /proc/self/fd, so that the file cannot be swapped for a
// FIFO in between; no descriptor number is used for this twice (the loader
// knows a module by that name). A module that does not load so (its $ORIGIN
// is then /proc/self/fd) is loaded by name when that name is still the file
// checked. Null with the reason, naming `path`, when it is not a regular
// file or does not load.
void* open_regular_module(const std::string& path, int flags, std::string& reason);

}  // namespace metahost
