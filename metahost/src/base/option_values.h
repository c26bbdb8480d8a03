// The values of metahost's options, read strictly: a message that names
// what was given and what is accepted, in the same words for every command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace metahost {

inline constexpr size_t kMostJobs = 4096;
// Deadlines beyond this are taken as this: a year is "never" for a file.
inline constexpr double kLongestTimeout = 365.0 * 24 * 60 * 60;

// A whole number from `least` to `most`, in decimal digits only. `unit`
// names what is counted in the message ("threads").
std::optional<uint64_t> whole_value(const std::string& text, uint64_t least, uint64_t most, const char* unit,
                                    std::string& why);

// -j: a whole number from 1 to kMostJobs.
std::optional<size_t> jobs_value(const std::string& text, std::string& why);

// --timeout: seconds, 0 (no deadline) or more, clamped to kLongestTimeout.
std::optional<double> timeout_value(const std::string& text, std::string& why);

// Seconds for a message: "10", "0.5".
std::string seconds_text(double seconds);

// Seconds from 0 to `most`.
std::optional<double> seconds_value(const std::string& text, double most, std::string& why);

// --plugins: the problem with `dir` as a directory to search (missing, not
// a directory), or empty when there is none.
std::string plugin_dir_problem(const std::string& dir);

}  // namespace metahost
