// One file's outcome, as printed and as carried back from an isolation
// worker (see worker_protocol.h).
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_services.h"

struct stat;
struct timespec;

namespace metahost {

enum class Status { Imported, Declined, Error, Unsupported, Unreadable, Crashed, Timeout };
inline constexpr size_t kStatusCount = 7;
inline constexpr std::array<Status, kStatusCount> kAllStatuses = {
    Status::Imported, Status::Declined, Status::Error,  Status::Unsupported,
    Status::Unreadable, Status::Crashed, Status::Timeout};

const char* status_name(Status status);
std::optional<Status> status_from_name(std::string_view name);
// Outcomes that make the run exit with status 1.
bool is_failure(Status status);

// A file's size and modification time, as the run's stat found them.
struct FileStat {
    int64_t size = 0;      // bytes
    int64_t mtime_ns = 0;  // nanoseconds since the epoch
};

// A time of a file's status as nanoseconds since the epoch.
int64_t nanoseconds_of(const struct timespec& time);
FileStat file_stat_of(const struct stat& st);

struct FileResult {
    std::string path;  // as given or as found by the walk; raw bytes
    std::optional<FileStat> stat;  // none when the file could not be looked at
    std::optional<std::string> content_type;
    std::optional<std::string> importer;
    Status status = Status::Unsupported;
    std::string error_name;    // Status::Error: the raised error
    std::string error_reason;
    std::string detail;        // why a file is unreadable, crashed, timed out or unsupported
    nlohmann::ordered_json attributes = nlohmann::ordered_json::object();

    // A fresh result again, keeping the room its texts and its attributes
    // object had (a thread reuses its results from batch to batch).
    void reset() {
        path.clear();
        stat.reset();
        content_type.reset();
        importer.reset();
        status = Status::Unsupported;
        error_name.clear();
        error_reason.clear();
        detail.clear();
        if (attributes.is_object()) {
            attributes.clear();
        } else {
            attributes = nlohmann::ordered_json::object();
        }
    }
};

}  // namespace metahost
