// host_file_bytes: a whole regular file as a scoped byte buffer.
//
// Files of 8 MiB or more are mapped (file_mapping.h): their pages come
// straight from the page cache, with no copy and no fresh memory; a file
// that shrinks while mapped is reported as a failed read, never a crash.
// Smaller files, and any file that cannot be mapped, are read. Files of 2^32
// bytes or more answer null: the readers address data with unsigned 32-bit
// positions and could not see all of it.
//
// Buffers under 8 MiB are pooled per thread: a released buffer is kept for
// the next file read on the thread that releases it, so a batch of imports
// does not fault in fresh pages for every file, while no thread holds on to
// the memory of a large file. Sanitizer builds allocate every buffer at its
// exact size instead, so a read past the data is caught there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "object_model.h"
#include "host/full_io.h"

using host::detail::as;
using host::detail::DataObject;
using host::detail::StringObject;

namespace {

constexpr uint64_t kLargestFile = 0xFFFFFFFFull;
const uint8_t kNoBytes[1] = {0};
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOST_EXACT_FILE_BUFFERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(HOST_EXACT_FILE_BUFFERS)
constexpr bool kExactBuffers = true;
#else
constexpr bool kExactBuffers = false;
#endif
constexpr size_t kLargestPooledBuffer = size_t{8} << 20;
constexpr size_t kSmallestMappedFile = kLargestPooledBuffer;

// One spare buffer per thread, the largest seen up to the cap.
struct BufferPool {
    uint8_t* spare = nullptr;
    size_t capacity = 0;
    ~BufferPool() { std::free(spare); }
};
thread_local BufferPool pool;

uint8_t* take_buffer(size_t length, size_t& capacity) {
    if (pool.spare != nullptr && pool.capacity >= length) {
        capacity = pool.capacity;
        pool.capacity = 0;
        return std::exchange(pool.spare, nullptr);
    }
    capacity = length;
    return static_cast<uint8_t*>(std::malloc(length));
}

void give_back(uint8_t* buffer, size_t capacity) {
    if (buffer == nullptr) return;
    if (!kExactBuffers && capacity < kLargestPooledBuffer && capacity > pool.capacity) {
        std::swap(buffer, pool.spare);
        pool.capacity = capacity;
    }
    std::free(buffer);
}

struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads exactly `length` bytes; null when done, otherwise why not.
const char* read_fully(int fd, uint8_t* into, size_t length) {
    const ssize_t n = host::read_full(fd, into, length);
    if (n < 0) return std::strerror(errno);
    return static_cast<size_t>(n) < length ? "the file shrank while it was read" : nullptr;
}

// The last failure of host_file_bytes on this thread since the last reset.
struct FileFailure {
    bool failed = false;
    std::string path;
    std::string reason;
};
thread_local FileFailure lastFailure;

// What the fstat of the calling thread's last file read found, since the last reset.
struct FileRead {
    bool stated = false;
    std::string path;
    int64_t size = 0;
    int64_t mtime_ns = 0;
};
thread_local FileRead lastRead;

void record_read(std::string_view path, const struct stat& st) {
    lastRead.stated = true;
    lastRead.path = path;
    lastRead.size = static_cast<int64_t>(st.st_size);
    lastRead.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void record_failure(std::string_view path, std::string reason) {
    lastFailure.failed = true;
    lastFailure.path = path;
    lastFailure.reason = std::move(reason);
}

HostObject* failed(const StringObject* path, std::string reason) {
    record_failure(path->bytes(), std::move(reason));
    return nullptr;
}

// The host's hooks for the memory of whole files (host_set_file_memory_hooks).
std::atomic<HostFileMemoryHook> takeHook{nullptr};
std::atomic<HostFileMemoryHook> giveBackHook{nullptr};

}  // namespace

void host_set_file_memory_hooks(HostFileMemoryHook take, HostFileMemoryHook give_back) {
    giveBackHook.store(give_back);
    takeHook.store(take);
}

DataObject::~DataObject() {
    if (return_counted != nullptr) return_counted(counted);
    if (mapping.bytes != nullptr) {
        // Its bytes were given out whole; the importer read zeros where the
        // file had lost them, so its answer stands for no read of the file.
        if (host::detail::unmap_file(mapping)) record_failure(path, "the file shrank while it was read");
        return;
    }
    give_back(buffer, capacity);
}

HostObject* host_file_bytes(HostObject* path) {
    const auto* p = as<StringObject>(path, HostKindString, "host_file_bytes");
    // O_NONBLOCK: opening a FIFO or device must not wait; only regular files are read.
    FileDescriptor file{::open(p->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) return failed(p, std::strerror(errno));
    struct stat st{};
    if (::fstat(file.fd, &st) != 0) return failed(p, std::strerror(errno));
    record_read(p->bytes(), st);
    if (!S_ISREG(st.st_mode)) return failed(p, "not a regular file");
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > kLargestFile) return failed(p, std::to_string(size) + " bytes, more than an importer can address (4 GiB)");

    auto* data = new DataObject;
    if (HostFileMemoryHook take = takeHook.load(); take != nullptr) {
        take(size);
        data->return_counted = giveBackHook.load();
        data->counted = size;
    }
    if (!kExactBuffers && size >= kSmallestMappedFile) {
        data->mapping = host::detail::map_file(file.fd, size);
        if (data->mapping.bytes != nullptr) {
            data->buffer = data->mapping.bytes;
            data->length = size;
            data->path = p->bytes();
            return host::detail::adopt_into_scope(data, "host_file_bytes");
        }
    }
    if (size > 0) {
        data->buffer = take_buffer(size, data->capacity);
        if (data->buffer == nullptr) {
            delete data;
            return failed(p, "not enough memory for its " + std::to_string(size) + " bytes");
        }
        if (const char* why = read_fully(file.fd, data->buffer, size)) {
            delete data;
            return failed(p, why);
        }
        data->length = size;
    }
    return host::detail::adopt_into_scope(data, "host_file_bytes");
}

const char* host_file_failure(const HostObject* path) {
    const auto* p = as<StringObject>(path, HostKindString, "host_file_failure");
    return lastFailure.failed && lastFailure.path == p->bytes() ? lastFailure.reason.c_str() : nullptr;
}

void host_file_failure_reset(void) {
    lastFailure.failed = false;
    lastRead.stated = false;
}

int host_file_read_stat(const HostObject* path, int64_t* size, int64_t* mtime_ns) {
    const auto* p = as<StringObject>(path, HostKindString, "host_file_read_stat");
    if (!lastRead.stated || lastRead.path != p->bytes()) return 0;
    *size = lastRead.size;
    *mtime_ns = lastRead.mtime_ns;
    return 1;
}

const uint8_t* host_data_bytes(const HostObject* data) {
    const auto* d = as<DataObject>(data, HostKindData, "host_data_bytes");
    return d->buffer != nullptr ? d->buffer : kNoBytes;
}

size_t host_data_length(const HostObject* data) {
    return as<DataObject>(data, HostKindData, "host_data_length")->length;
}
