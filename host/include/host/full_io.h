// Reads and writes on descriptors that a signal may interrupt: every call is
// retried after EINTR, and the "full" forms go on until the whole buffer is
// done (or, for reading, the end of the file).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace host {

// Calls `call` again for as long as it fails with EINTR; answers its result.
template <class Call>
auto retry_interrupted(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

namespace detail {

template <class Transfer>
ssize_t transfer_full(size_t length, Transfer transfer) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = retry_interrupted([&] { return transfer(done); });
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace detail

// Reads up to `length` bytes, fewer only at the end of the file; -1 on an error.
inline ssize_t read_full(int fd, void* into, size_t length) {
    auto* bytes = static_cast<uint8_t*>(into);
    return detail::transfer_full(length, [&](size_t done) { return ::read(fd, bytes + done, length - done); });
}

// Writes all `length` bytes; false on an error.
inline bool write_full(int fd, const void* from, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(from);
    return detail::transfer_full(length, [&](size_t done) { return ::write(fd, bytes + done, length - done); }) ==
           static_cast<ssize_t>(length);
}

// Sends all `length` bytes on a socket, with no SIGPIPE when the peer is gone;
// false on an error.
inline bool send_full(int fd, const void* from, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(from);
    return detail::transfer_full(length, [&](size_t done) {
               return ::send(fd, bytes + done, length - done, MSG_NOSIGNAL);
           }) == static_cast<ssize_t>(length);
}

}  // namespace host
