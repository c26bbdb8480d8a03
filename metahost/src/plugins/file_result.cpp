/*
 * Converts between statuses and their printed names, tells failing statuses from the rest, and
 * narrows a stat structure to the size and modification time kept per file.
 */
#include "plugins/file_result.h"

#include <sys/stat.h>


namespace metahost {

namespace {

// In the order of Status's enumerators, whose values index it: Status::Error is 2 and gives
// "error".
constexpr std::array<const char*, kStatusCount> kNames = {"imported",   "declined", "error",  "unsupported",
                                                          "unreadable", "crashed",  "timeout"};

}  // namespace

const char* status_name(Status status) { return kNames[static_cast<size_t>(status)]; }

std::optional<Status> status_from_name(std::string_view name) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (name == kNames[i]) return static_cast<Status>(i);
    }
    return std::nullopt;
}

bool is_failure(Status status) {
    return status == Status::Error || status == Status::Unreadable || status == Status::Crashed ||
           status == Status::Timeout;
}

// Widened to 64 bits before multiplying: 1 s and 500 ns give 1,000,000,500.
int64_t nanoseconds_of(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStat file_stat_of(const struct stat& st) {
    return {static_cast<int64_t>(st.st_size), nanoseconds_of(st.st_mtim)};
}

}  // namespace metahost
