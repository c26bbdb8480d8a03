// The values of metahost's numeric options, read strictly: a message that
// names what was given and what is accepted, rather than a range.
#pragma once

#include <optional>
#include <string>

namespace metahost {

inline constexpr size_t kMostJobs = 4096;
// Deadlines beyond this are taken as this: a year is "never" for a file, and
// larger values would overflow the clock's nanoseconds.
inline constexpr double kLongestTimeout = 365.0 * 24 * 60 * 60;

// -j: a whole number from 1 to kMostJobs.
std::optional<size_t> jobs_value(const std::string& text, std::string& why);

// --timeout: seconds, 0 (no deadline) or more, clamped to kLongestTimeout.
std::optional<double> timeout_value(const std::string& text, std::string& why);

}  // namespace metahost
