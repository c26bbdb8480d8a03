/*
 * Sends whole byte strings over a socket and cuts the incoming stream back into frames. fill()
 * appends what one read finds to the buffer, and next() takes complete frames off its front. The
 * other readers combine these two and differ in whether they consume the frame and how long they
 * wait.
 */
#include "isolation/channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "host/full_io.h"
#include "base/wire.h"
#include "isolation/worker_protocol.h"

namespace metahost {

namespace {

constexpr size_t kReadSize = 64 << 10;

}  // namespace

bool write_all(int fd, std::string_view bytes) { return host::send_full(fd, bytes.data(), bytes.size()); }

ChannelReader::Fill ChannelReader::fill(bool wait) {
    // Makes room for a full read, which invalidates views into the buffer. With 64 KiB held and
    // bytes 60K to 62K unread, those 2K move to the front; the 62K then free is too little, so the
    // buffer doubles to 128 KiB.
    if (start_ == end_) {
        start_ = end_ = 0;
    } else if (start_ > 0 && buffer_.size() - end_ < kReadSize) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() - end_ < kReadSize) buffer_.resize(std::max(buffer_.size() * 2, end_ + kReadSize));
    const ssize_t n = host::retry_interrupted(
        [&] { return ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, wait ? 0 : MSG_DONTWAIT); });
    if (n > 0) {
        end_ += static_cast<size_t>(n);
        return Fill::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Fill::Empty;
    // The room asked for is never zero, so a result of 0 means the peer closed; other errors end
    // the channel too.
    return Fill::Closed;
}

std::optional<std::string_view> ChannelReader::next(bool& broken) {
    std::string_view body;
    const std::string_view unread(buffer_.data() + start_, end_ - start_);
    const size_t used = complete_frame(unread, kLargestMessage, body, broken);
    if (used == 0) return std::nullopt;
    start_ += used;
    return body;
}

bool ChannelReader::frame_arrived() {
    std::string_view body;
    bool broken = false;
    auto complete = [&] {
        return complete_frame({buffer_.data() + start_, end_ - start_}, kLargestMessage, body, broken) > 0;
    };
    // start_ stays put, so the frame is still there for next().
    if (complete()) return true;
    return fill(false) == Fill::Data && complete();
}

std::optional<std::string_view> ChannelReader::next_now(bool& closed) {
    bool broken = false;
    auto body = next(broken);
    if (!body && !broken) {
        const Fill got = fill(false);
        if (got == Fill::Data) body = next(broken);
        broken = broken || got == Fill::Closed;
    }
    closed = broken;
    return body;
}

std::optional<std::string_view> ChannelReader::next_within(std::chrono::steady_clock::time_point deadline,
                                                          bool& closed) {
    closed = false;
    for (;;) {
        bool broken = false;
        // Looked for before the clock, so a frame already buffered is returned even past the
        // deadline.
        if (auto body = next(broken)) return body;
        if (broken) {
            closed = true;
            return std::nullopt;
        }
        // Rounded up: 0.3 ms left polls for 1 ms instead of giving up early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX))) == 0) return std::nullopt;
        if (fill(false) == Fill::Closed) {
            closed = true;
            return std::nullopt;
        }
    }
}

void ChannelReader::reset(int fd) {
    fd_ = fd;
    // Drops the old socket's leftover bytes, which would otherwise be read as the start of the new
    // stream.
    start_ = end_ = 0;
}

}  // namespace metahost
