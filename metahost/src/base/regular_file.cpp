#include "base/regular_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <mutex>
#include <utility>

namespace metahost {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

std::string file_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    return "a special file";
}

FileDescriptor open_regular_file(const std::string& path, std::string& reason) {
    // O_NONBLOCK: opening a FIFO does not wait for a writer, nor a device for
    // its line; O_NOCTTY: a terminal does not become this process's.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st{};
    if (!file || ::fstat(file.get(), &st) != 0) {
        reason = std::strerror(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        reason = file_kind(st.st_mode) + ", not a regular file";
        return {};
    }
    // O_NONBLOCK stays: reads and mappings of a regular file do not heed it
    // (and the workers' system call filter would not let it be cleared).
    return file;
}

std::string not_regular_file(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return file_kind(st.st_mode) + ", not a regular file";
}

namespace {

bool same_file(int fd, const std::string& path) {
    struct stat held{}, now{};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

// The number of a descriptor of the file behind `file` that no module was
// loaded through before: the loader knows a module by /proc/self/fd/N for
// as long as it stays loaded, and would answer that module for any other
// file given the same name. `file` is moved to such a number when its own
// was used. -1 when none can be had.
int unused_number(FileDescriptor& file) {
    static std::mutex lock;
    static std::set<int> used;
    std::lock_guard guard(lock);
    if (used.count(file.get()) != 0) {
        FileDescriptor other(::fcntl(file.get(), F_DUPFD_CLOEXEC, *used.rbegin() + 1));
        if (!other) return -1;
        file = std::move(other);
    }
    used.insert(file.get());
    return file.get();
}

}  // namespace

void* open_regular_module(const std::string& path, int flags, std::string& reason) {
    FileDescriptor file = open_regular_file(path, reason);
    if (!file) {
        reason = path + ": " + reason;
        return nullptr;
    }
    const int number = unused_number(file);
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(number);
    ::dlerror();
    void* handle = number >= 0 && ::access(by_descriptor.c_str(), F_OK) == 0 ? ::dlopen(by_descriptor.c_str(), flags)
                                                                            : nullptr;
    if (handle != nullptr) return handle;
    // Without /proc, or for a module whose libraries lie beside it.
    if (!same_file(file.get(), path)) {
        reason = path + ": changed while it was loaded";
        return nullptr;
    }
    ::dlerror();  // the first attempt's message: the second one's is the one that counts
    handle = ::dlopen(path.c_str(), flags);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        reason = why != nullptr ? why : path + ": cannot be loaded";
    }
    return handle;
}

}  // namespace metahost
