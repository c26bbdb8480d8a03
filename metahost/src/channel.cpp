/*
 * Receives bytes from a socket into one buffer and hands out the frames in it. `start_` and `end_`
 * bound the bytes received but not yet handed out: fill() adds at the end, and next() takes a
 * frame from the front. A body points into the buffer, so it must be used before the next fill().
 */
#include "channel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "host/full_io.h"
#include "wire.h"
#include "worker_protocol.h"

namespace metahost {

namespace {

constexpr size_t kReadSize = 64 << 10;

}  // namespace

bool write_all(int fd, std::string_view bytes) { return host::send_full(fd, bytes.data(), bytes.size()); }

ChannelReader::Fill ChannelReader::fill(bool wait) {
    if (start_ == end_) {
        start_ = end_ = 0;
    } else if (start_ > 0 && buffer_.size() - end_ < kReadSize) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= start_;
        start_ = 0;
    }
    // At least 64 KiB is free after this, so recv() is not asked for zero bytes and a 0 from it
    // means the peer closed.
    if (buffer_.size() - end_ < kReadSize) buffer_.resize(std::max(buffer_.size() * 2, end_ + kReadSize));
    const ssize_t n = host::retry_interrupted(
        [&] { return ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, wait ? 0 : MSG_DONTWAIT); });
    if (n > 0) {
        end_ += static_cast<size_t>(n);
        return Fill::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Fill::Empty;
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

void ChannelReader::reset(int fd) {
    fd_ = fd;
    start_ = end_ = 0;
}

}  // namespace metahost
