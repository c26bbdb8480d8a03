// The times a query names for `mtime`: seconds since the epoch or an ISO 8601
// date, each standing for the interval its last digit spans (a day for a date,
// a second for whole seconds).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace metahost::index {

struct TimeSpan {
    int64_t start_ns = 0;   // first nanosecond of the interval
    int64_t length_ns = 1;  // its length
    bool operator==(const TimeSpan&) const = default;
};

// "1700000000", "1700000000.25", "2024-03-01", "2024-03-01T12:30",
// "2024-03-01T12:30:05", each optionally followed by "Z" or "+HH:MM" /
// "-HH:MM" (times without one are UTC). Nothing for other text.
std::optional<TimeSpan> parse_time_value(std::string_view text);

}  // namespace metahost::index
