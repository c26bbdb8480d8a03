// Follows the watched roots through inotify and turns the kernel's events
// into changes for the index: files to import (at their close, or once quiet
// for the settle time), removals, renames (the two events of a rename paired
// by their cookie, within a root or across roots) and re-scans when events
// were lost or a directory could not be watched.
#pragma once

#include <sys/inotify.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "watch/pending_changes.h"
#include "watch/watched_dirs.h"

namespace metahost {
class ExcludeRules;
}

namespace metahost::watch {

struct WatchOptions {
    std::chrono::milliseconds settle{200};
    // Caps the watches (0: only the kernel's limit), so that reaching the
    // limit can be tried without changing the system's.
    size_t max_watches = 0;
    // Files whose changes are not followed: the index's own database files,
    // which every commit changes, when they lie under a root.
    std::vector<std::string> ignored;
    // What is not followed, as the index's walk leaves it out (names and
    // paths, marked directories, other file systems).
    const ExcludeRules* excludes = nullptr;
    bool one_file_system = false;
};

struct StartReport {
    size_t directories = 0;                    // watched
    std::vector<std::string> unwatched_roots;  // could not be watched at all
    bool limit_reached = false;                // some directories are not watched (and a notice says so)
};

class FsWatcher {
public:
    // `roots`: absolute paths of directories, none inside another.
    FsWatcher(std::vector<std::string> roots, const WatchOptions& options);

    StartReport start();
    // Readable when the kernel has events.
    int fd() const { return dirs_.fd(); }
    // Reads every queued event and notes what it changes.
    void read_events(Clock::time_point now);
    // When something waiting becomes due; none when nothing waits, so an
    // idle watch sleeps until the next event.
    std::optional<Clock::time_point> deadline() const;
    // The changes due at `now`; with `all`, everything waiting.
    DueChanges take(Clock::time_point now, bool all = false);
    // Things to tell the user, each once: a root gone, the watch limit.
    std::vector<std::string> take_notices();

    size_t watch_count() const { return dirs_.watch_count(); }

private:
    // The first half of a rename, until its second half arrives.
    struct MovedFrom {
        uint32_t cookie = 0;
        std::string path;
        int wd = -1;  // a directory's own watch
        Clock::time_point until;
    };

    // Answers false when the rest of the events read are void (an overflow).
    bool handle(const inotify_event& event, Clock::time_point now);
    void handle_dir_entry(DirNode* dir, const std::string& name, const std::string& path, uint32_t mask);
    void handle_file_entry(const std::string& path, uint32_t mask, Clock::time_point now);
    void moved_to(DirNode* dir, const std::string& name, const std::string& path, uint32_t mask, uint32_t cookie);
    void moved_out();
    void new_dir(DirNode* parent, const std::string& name);
    // Watches again the new directories that could not be watched at the
    // path the tree gave, now that the events read have moved their parents.
    void retry_new_dirs();
    void forget_new_dir(const DirNode* parent, const std::string& name);
    void root_gone(DirNode* root);
    void overflowed();
    // True when a directory could not be watched for the limit; said once.
    bool limit_hit();
    void check_limit(const std::string& root);
    bool ignored(const std::string& path) const;
    // Whether an event is one the index does not follow; a marker made or
    // removed re-reads its directory.
    bool left_out(DirNode* dir, const std::string& name, const std::string& path, uint32_t mask, bool second_half);
    // Watches `dir` afresh, with what it holds now.
    void rewatch(DirNode* dir);

    std::vector<std::string> roots_;
    WatchOptions options_;
    WatchedDirs dirs_;
    PendingChanges pending_;
    std::optional<MovedFrom> moved_from_;
    // New directories (their parent's watch, their name) whose watch failed:
    // an event of the directory's creation can be read after a rename of one
    // of its parents that is still queued, so that the path the tree gives
    // is gone.
    std::vector<std::pair<int, std::string>> unwatched_new_;
    std::vector<std::string> notices_;
    bool limit_told_ = false;
};

}  // namespace metahost::watch
