// A deadline some seconds ahead on the steady clock, for any number of
// seconds: one beyond what the clock can hold is its last time point, which
// is never reached, rather than an overflow that lands in the past.
#pragma once

#include <algorithm>
#include <chrono>

namespace metahost {

inline std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point from,
                                                            double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto room = Clock::time_point::max() - from;
    const std::chrono::duration<double> wanted(std::max(seconds, 0.0));
    // Half the room: the rounding of a double can never carry the sum past it.
    if (!(wanted < std::chrono::duration<double>(room) / 2)) return Clock::time_point::max();
    return from + std::chrono::duration_cast<Clock::duration>(wanted);
}

}  // namespace metahost
