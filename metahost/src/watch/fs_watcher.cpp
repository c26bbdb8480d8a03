#include "watch/fs_watcher.h"

#include "engine/exclude_rules.h"
#include "host/full_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace metahost::watch {

namespace {

// How long the first half of a rename waits for its second. The kernel
// queues both before the rename returns, so this only covers a read that
// fell between them.
constexpr std::chrono::milliseconds kRenameGrace{20};

constexpr char kOverflowReason[] = "the kernel dropped events (its queue overflowed)";
constexpr char kLimitReason[] = "the limit of inotify watches is reached";
constexpr char kMarkerReason[] = "a marker that leaves a directory out was made or removed";

std::string root_of(const DirNode* node) {
    while (node->parent != nullptr) node = node->parent;
    return node->name;
}

}  // namespace

FsWatcher::FsWatcher(std::vector<std::string> roots, const WatchOptions& options)
    : roots_(std::move(roots)), options_(options), dirs_(options.max_watches), pending_(options.settle) {
    dirs_.leave_out(options.excludes, options.one_file_system);
}

StartReport FsWatcher::start() {
    StartReport report;
    for (const std::string& root : roots_) {
        if (dirs_.add_root(root, nullptr) == nullptr) report.unwatched_roots.push_back(root);
    }
    report.directories = dirs_.watch_count();
    report.limit_reached = limit_hit();
    return report;
}

void FsWatcher::read_events(Clock::time_point now) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = host::retry_interrupted([&] { return ::read(dirs_.fd(), buffer, sizeof buffer); });
        if (n < 0 && errno == EAGAIN) {
            retry_new_dirs();
            return;
        }
        if (n <= 0) throw std::system_error(errno, std::generic_category(), "reading the file system's events");
        const auto size = static_cast<size_t>(n);
        size_t at = 0;
        // The kernel never splits an event, and pads each name so that the
        // next event is aligned.
        while (sizeof(inotify_event) <= size - at) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > size - at - sizeof(inotify_event)) break;
            at += sizeof(inotify_event) + event->len;
            if (!handle(*event, now)) return;
        }
    }
}

bool FsWatcher::handle(const inotify_event& event, Clock::time_point now) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        overflowed();
        return false;
    }
    const bool second_half = (event.mask & IN_MOVED_TO) != 0 && moved_from_ && moved_from_->cookie == event.cookie;
    if (moved_from_ && !second_half) moved_out();
    if ((event.mask & IN_IGNORED) != 0) {
        dirs_.forget(event.wd);
        return true;
    }
    DirNode* dir = dirs_.node(event.wd);
    if (dir == nullptr) return true;  // a watch removed since
    const std::string name(event.name, ::strnlen(event.name, event.len));
    if (name.empty()) {
        // The watched directory itself: only a root's end matters, the others
        // are seen in their parent.
        if (dir->parent == nullptr && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) root_gone(dir);
        return true;
    }
    const std::string path = WatchedDirs::join(WatchedDirs::path_of(dir), name);
    if (left_out(dir, name, path, event.mask, second_half)) return true;
    if ((event.mask & IN_MOVED_FROM) != 0) {
        if ((event.mask & IN_ISDIR) != 0) forget_new_dir(dir, name);
        const DirNode* moving = (event.mask & IN_ISDIR) != 0 ? dirs_.child(dir, name) : nullptr;
        moved_from_ = MovedFrom{event.cookie, path, moving != nullptr ? moving->wd : -1, now + kRenameGrace};
    } else if ((event.mask & IN_MOVED_TO) != 0) {
        moved_to(dir, name, path, event.mask, event.cookie);
    } else if ((event.mask & IN_ISDIR) != 0) {
        handle_dir_entry(dir, name, path, event.mask);
    } else {
        handle_file_entry(path, event.mask, now);
    }
    return true;
}

void FsWatcher::handle_dir_entry(DirNode* dir, const std::string& name, const std::string& path, uint32_t mask) {
    if ((mask & IN_CREATE) != 0) {
        new_dir(dir, name);
    } else if ((mask & IN_DELETE) != 0) {
        forget_new_dir(dir, name);
        if (DirNode* gone = dirs_.child(dir, name)) dirs_.drop(gone, false);
        pending_.removed(path);
    }
}

bool FsWatcher::left_out(DirNode* dir, const std::string& name, const std::string& path, uint32_t mask,
                         bool second_half) {
    const ExcludeRules* rules = options_.excludes;
    if (rules == nullptr) return false;
    if (rules->markers() && (mask & IN_ISDIR) == 0 && (name == kIgnoreMarker || name == kCacheDirTag)) {
        const std::string dir_path = WatchedDirs::path_of(dir);
        rewatch(dir);
        pending_.rescan(dir_path, kMarkerReason);
        return true;
    }
    if (dir->left_out) return true;
    if (!rules->excludes(name, path)) return false;
    if (second_half) moved_out();  // renamed to a name left out: gone from the index
    return true;
}

void FsWatcher::rewatch(DirNode* dir) {
    const auto found = [this](std::string path) {
        if (!ignored(path)) pending_.closed(path);
    };
    DirNode* parent = dir->parent;
    const std::string name = dir->name;
    dirs_.drop(dir, true);
    if (parent == nullptr) {
        dirs_.add_root(name, found);
    } else {
        dirs_.add_child(parent, name, found);
    }
}

bool FsWatcher::ignored(const std::string& path) const {
    return std::find(options_.ignored.begin(), options_.ignored.end(), path) != options_.ignored.end();
}

void FsWatcher::handle_file_entry(const std::string& path, uint32_t mask, Clock::time_point now) {
    if (ignored(path)) return;
    if ((mask & IN_CLOSE_WRITE) != 0) {
        pending_.closed(path);
    } else if ((mask & IN_DELETE) != 0) {
        pending_.removed(path);
    } else if ((mask & (IN_CREATE | IN_MODIFY | IN_ATTRIB)) != 0) {
        // Written through a mapping or by a writer that keeps it open, a
        // link made, a mode changed: import once quiet.
        pending_.touched(path, now);
    }
}

void FsWatcher::moved_to(DirNode* dir, const std::string& name, const std::string& path, uint32_t mask,
                         uint32_t cookie) {
    const bool is_dir = (mask & IN_ISDIR) != 0;
    if (!moved_from_ || moved_from_->cookie != cookie) {
        // Moved in from outside the roots: new to the index.
        if (is_dir) {
            new_dir(dir, name);
        } else if (!ignored(path)) {
            pending_.closed(path);
        }
        return;
    }
    const MovedFrom from = std::move(*moved_from_);
    moved_from_.reset();
    pending_.moved(from.path, path);
    if (!is_dir) return;
    if (DirNode* moving = dirs_.node(from.wd)) {
        const std::optional<FoundAt>& found = moving->found_at;
        if (found && found->parent_wd == dir->wd && found->name == name) moving->found_at.reset();  // there now
        dirs_.relink(moving, dir, name);
    } else {
        new_dir(dir, name);  // it was not watched at its old place
    }
}

void FsWatcher::moved_out() {
    const MovedFrom from = std::move(*moved_from_);
    moved_from_.reset();
    std::vector<FoundAt> found;
    if (DirNode* gone = dirs_.node(from.wd)) found = dirs_.drop(gone, true);  // the kernel still watches it
    pending_.removed(from.path);
    // A listing found it (or directories below it) in a new directory that
    // was not watched yet when it arrived there: watched there afresh, with
    // what it holds now.
    for (const FoundAt& at : found) {
        DirNode* parent = dirs_.node(at.parent_wd);
        if (parent != nullptr && dirs_.child(parent, at.name) == nullptr) new_dir(parent, at.name);
    }
}

void FsWatcher::new_dir(DirNode* parent, const std::string& name) {
    const DirNode* watched = dirs_.add_child(parent, name, [this](std::string path) {
        if (!ignored(path)) pending_.closed(path);
    });
    const int error = errno;  // the watch's, when it failed
    if (watched == nullptr && error == ENOENT && !dirs_.limit_hit()) unwatched_new_.emplace_back(parent->wd, name);
    check_limit(root_of(parent));
}

void FsWatcher::retry_new_dirs() {
    // Each is tried once more after the events read; one gone since (or
    // moved again) waits for the next events, which say where it went.
    for (auto& [wd, name] : std::exchange(unwatched_new_, {})) {
        DirNode* parent = dirs_.node(wd);
        if (parent != nullptr && dirs_.child(parent, name) == nullptr) new_dir(parent, name);
    }
}

void FsWatcher::forget_new_dir(const DirNode* parent, const std::string& name) {
    std::erase_if(unwatched_new_, [&](const auto& entry) { return entry.first == parent->wd && entry.second == name; });
}

bool FsWatcher::limit_hit() {
    if (!dirs_.take_limit_hit()) return false;
    if (!limit_told_) {
        limit_told_ = true;
        notices_.push_back(std::string(kLimitReason) + " (" + std::to_string(dirs_.watch_count()) +
                           " watches): changes in the directories beyond it are found only by re-scans; raise "
                           "fs.inotify.max_user_watches (see the README)");
    }
    return true;
}

void FsWatcher::check_limit(const std::string& root) {
    // A directory beyond the limit is not followed; a re-scan of its root at
    // least brings in what it holds now.
    if (limit_hit()) pending_.rescan(root, kLimitReason);
}

void FsWatcher::root_gone(DirNode* root) {
    const std::string path = root->name;
    dirs_.drop(root, true);
    pending_.removed(path);
    notices_.push_back(path + " is gone: it is no longer watched");
}

void FsWatcher::overflowed() {
    // Nothing known about the trees holds any more: watch them afresh, then
    // re-scan them, so that no change between the two is missed.
    moved_from_.reset();
    unwatched_new_.clear();
    dirs_.reset();
    for (const std::string& root : roots_) {
        dirs_.add_root(root, nullptr);
        pending_.rescan(root, kOverflowReason);
    }
    limit_hit();
}

std::optional<Clock::time_point> FsWatcher::deadline() const {
    std::optional<Clock::time_point> due = pending_.deadline();
    if (moved_from_ && (!due || moved_from_->until < *due)) due = moved_from_->until;
    return due;
}

DueChanges FsWatcher::take(Clock::time_point now, bool all) {
    if (moved_from_ && (all || moved_from_->until <= now)) moved_out();
    return pending_.take(now, all);
}

std::vector<std::string> FsWatcher::take_notices() { return std::exchange(notices_, {}); }

}  // namespace metahost::watch
