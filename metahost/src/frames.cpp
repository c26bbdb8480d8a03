/*
 * Carries JSON messages over a descriptor, each as one length-prefixed frame. The sender builds
 * the whole frame in a single buffer, while the receiver reads header and body separately through
 * read_exact. Both reads share one absolute deadline, so a slow header leaves less time for the
 * body. After a result other than Ok the stream may stand in the middle of a frame, and nothing
 * here finds the next boundary.
 */
#include "frames.h"
#include "host/full_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace metahost {

namespace {

// 256 MiB (268,435,456 bytes).
constexpr uint32_t kLargestFrame = 256u << 20;

// Reads exactly `size` bytes; Closed on end of stream or error.
FrameRead read_exact(int fd, uint8_t* into, size_t size,
                     const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    size_t done = 0;
    while (done < size) {
        int wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return FrameRead::TimedOut;
            // The cast to milliseconds rounds down, so one is added to keep poll from waking just
            // before the deadline: 5.7 ms left counts as 5 and waits 6. A wait too long for poll's
            // int is capped, and the loop then polls again.
            wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, INT32_MAX));
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = host::retry_interrupted([&] { return ::poll(&p, 1, wait_ms); });
        if (ready < 0) return FrameRead::Closed;
        if (ready == 0) continue;  // the deadline is checked above
        const ssize_t n = host::retry_interrupted([&] { return ::read(fd, into + done, size - done); });
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return FrameRead::Closed;
        done += static_cast<size_t>(n);
    }
    return FrameRead::Ok;
}

}  // namespace

bool send_frame(int fd, const nlohmann::json& message) {
    const std::vector<uint8_t> body = nlohmann::json::to_cbor(message);
    std::vector<uint8_t> frame(4 + body.size());
    const auto size = static_cast<uint32_t>(body.size());
    // Least significant byte first: a size of 300 is sent as 44, 1, 0, 0.
    for (size_t i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(size >> (8 * i));
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    return host::send_full(fd, frame.data(), frame.size());
}

FrameRead receive_frame(int fd, nlohmann::json& message,
                        std::optional<std::chrono::steady_clock::time_point> deadline) {
    uint8_t header[4];
    if (const FrameRead r = read_exact(fd, header, 4, deadline); r != FrameRead::Ok) return r;
    uint32_t size = 0;
    for (size_t i = 0; i < 4; ++i) size |= static_cast<uint32_t>(header[i]) << (8 * i);
    // Checked before the buffer is allocated, so a corrupt length cannot ask for up to 4 GiB.
    if (size > kLargestFrame) return FrameRead::Closed;
    std::vector<uint8_t> body(size);
    if (const FrameRead r = read_exact(fd, body.data(), size, deadline); r != FrameRead::Ok) return r;
    // Strict parsing rejects bytes left over after the value; with exceptions off, a bad body
    // yields a discarded value instead of a throw.
    message = nlohmann::json::from_cbor(body, true, false);
    return message.is_discarded() ? FrameRead::Closed : FrameRead::Ok;
}

}  // namespace metahost
