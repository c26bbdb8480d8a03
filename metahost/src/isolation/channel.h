// The socket between the host and an import worker: whole frames out, and
// frames in as they complete, gathered from as many bytes as each read finds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metahost {

// Writes all of `bytes`; false when the peer is gone.
bool write_all(int fd, std::string_view bytes);

class ChannelReader {
public:
    explicit ChannelReader(int fd) : fd_(fd) {}

    enum class Fill { Data, Empty, Closed };
    // One read: waits for bytes when `wait`, else answers Empty when none are there.
    Fill fill(bool wait);

    // The body of the next complete frame, valid until the next call; none
    // while it is incomplete. A frame above the largest allowed sets `broken`.
    std::optional<std::string_view> next(bool& broken);

    // Whether a whole frame has arrived, without waiting for one.
    bool frame_arrived();
    // The next frame when it has arrived, without waiting for it; `closed`
    // when the channel ends or breaks.
    std::optional<std::string_view> next_now(bool& closed);

    // The next frame, waiting for it until `deadline`; none when the time is
    // up or the channel ends or breaks (`closed`).
    std::optional<std::string_view> next_within(std::chrono::steady_clock::time_point deadline, bool& closed);

    void reset(int fd);

private:
    int fd_;
    std::vector<char> buffer_;  // bytes [start_, end_) are read and not yet handed out
    size_t start_ = 0;
    size_t end_ = 0;
};

}  // namespace metahost
