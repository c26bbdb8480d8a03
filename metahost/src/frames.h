// Messages between the host and an isolation worker over a stream socket:
// a 4-byte little-endian length, then the message as CBOR (which keeps file
// names' raw bytes).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace metahost {

bool send_frame(int fd, const nlohmann::json& message);

enum class FrameRead { Ok, Closed, TimedOut };

// Waits for one whole message, until `deadline` when one is given. A
// malformed message counts as a closed channel.
FrameRead receive_frame(int fd, nlohmann::json& message,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace metahost
