// The files to import, from the paths named on the command line: files as
// given, directories walked recursively in byte order of their entry names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace metahost {

class ExcludeRules;

// What a stat of a file found, links followed: what a listing shows of it,
// and what tells a changed file from the same one.
struct EntryStat {
    int64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    uint64_t ino = 0;
    uint64_t dev = 0;
};

EntryStat entry_stat_of(const struct stat& st);

struct WalkEntry {
    std::string path;    // as given, or the directory's path joined with the entry name
    bool file = false;   // a regular file (or a link to one): to import
    std::string detail;  // otherwise: why it cannot be read, or why it is skipped
    // Not looked at: a directory that could not be listed, an entry that
    // could not be stat'ed (not for being gone). What it holds is unknown.
    bool unseen = false;
    // Met inside a directory and not for importing: a special file (FIFO,
    // socket, device) or a link to a directory that is not followed.
    bool skipped = false;
    // A file the walk had to stat (a root, a link, an entry of unknown
    // type): what it found, carried with the file.
    std::optional<EntryStat> stat = std::nullopt;
};

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

struct WalkOptions {
    // Follow symbolic links to directories found inside directories. Links
    // named on the command line are always followed.
    bool follow_links = false;
    // A file that directories' entries never yield (the run's own output).
    std::optional<FileId> exclude;
    // Asked before each entry: once it answers true, the walk ends there and
    // reads no further directory (a run that was asked to stop).
    std::function<bool()> stopped;
    // Called before the walk makes a call that may wait on the file system
    // (a root's stat, a directory's opening, a link's or an unknown entry's
    // lstat), so that the entries found so far need not wait with it.
    std::function<void()> before_wait;
    // Entries and directories left out without a word (see exclude_rules.h);
    // roots are walked whatever it says of their names.
    const ExcludeRules* excludes = nullptr;
    // Directories on another file system than their root's are left out.
    bool one_file_system = false;
};

// One entry per file to import, per path that cannot be read (missing,
// dangling or looping links, unreadable directories, special files named as
// roots, a directory loop through links) and per entry skipped (special
// files and links to directories not followed, found inside directories).
// Each entry is handed to `emit` as soon as it is found, in walk order.
void walk_paths(const std::vector<std::string>& roots, const WalkOptions& options,
                const std::function<void(WalkEntry&&)>& emit);
std::vector<WalkEntry> walk_paths(const std::vector<std::string>& roots, const WalkOptions& options);

}  // namespace metahost
