// host_file_bytes: a whole regular file as a scoped byte buffer.
//
// The file is read, not mapped, so that a file truncated by someone else
// while it is being parsed can never fault the process. Files of 2^32 bytes
// or more answer null: the readers address data with unsigned 32-bit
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

#include <cerrno>
#include <cstdlib>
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

// Reads exactly `length` bytes; false on an error or when the file shrank.
bool read_fully(int fd, uint8_t* into, size_t length) {
    return host::read_full(fd, into, length) == static_cast<ssize_t>(length);
}

}  // namespace

DataObject::~DataObject() { give_back(buffer, capacity); }

HostObject* host_file_bytes(HostObject* path) {
    const auto* p = as<StringObject>(path, HostKindString, "host_file_bytes");
    // O_NONBLOCK: opening a FIFO or device must not wait; only regular files are read.
    FileDescriptor file{::open(p->bytes.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) return nullptr;
    struct stat st{};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > kLargestFile) return nullptr;

    auto* data = new DataObject;
    if (size > 0) {
        data->buffer = take_buffer(size, data->capacity);
        if (data->buffer == nullptr || !read_fully(file.fd, data->buffer, size)) {
            delete data;
            return nullptr;
        }
        data->length = size;
    }
    return host::detail::adopt_into_scope(data, "host_file_bytes");
}

const uint8_t* host_data_bytes(const HostObject* data) {
    const auto* d = as<DataObject>(data, HostKindData, "host_data_bytes");
    return d->buffer != nullptr ? d->buffer : kNoBytes;
}

size_t host_data_length(const HostObject* data) {
    return as<DataObject>(data, HostKindData, "host_data_length")->length;
}
