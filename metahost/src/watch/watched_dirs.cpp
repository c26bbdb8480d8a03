#include "watch/watched_dirs.h"

#include "engine/exclude_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace metahost::watch {

namespace {

// What a directory's watch reports: entries made, written and closed,
// changed without a close, deleted and renamed, and the directory's own end.
// Entries already unlinked (a file deleted while still open) say nothing.
constexpr uint32_t kDirMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

int new_instance() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot start watching (inotify)");
    return fd;
}

// True when `inner` is `outer` or below it.
bool contains(const DirNode* outer, const DirNode* inner) {
    for (const DirNode* up = inner; up != nullptr; up = up->parent) {
        if (up == outer) return true;
    }
    return false;
}

// A directory opened to be watched and listed (a link to one is refused
// where the caller says so).
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

bool is_directory(DIR* dir, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

WatchedDirs::WatchedDirs(size_t max_watches) : fd_(new_instance()), max_watches_(max_watches) {}

WatchedDirs::~WatchedDirs() { ::close(fd_); }

std::string WatchedDirs::join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string WatchedDirs::path_of(const DirNode* node) {
    std::vector<const DirNode*> chain;
    for (const DirNode* n = node; n != nullptr; n = n->parent) chain.push_back(n);
    std::string path = chain.back()->name;
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) path = join(path, (*it)->name);
    return path;
}

DirNode* WatchedDirs::node(int wd) const {
    const auto it = nodes_.find(wd);
    return it == nodes_.end() ? nullptr : it->second.get();
}

DirNode* WatchedDirs::child(const DirNode* parent, std::string_view name) const {
    const auto it = parent->children.find(name);
    return it == parent->children.end() ? nullptr : it->second;
}

DirNode* WatchedDirs::add_root(const std::string& path, const FoundFn& found) {
    return watch_tree(nullptr, path, path, found);
}

DirNode* WatchedDirs::add_child(DirNode* parent, const std::string& name, const FoundFn& found) {
    return watch_tree(parent, name, join(path_of(parent), name), found);
}

DirNode* WatchedDirs::watch_tree(DirNode* parent, const std::string& name, const std::string& path,
                                 const FoundFn& found) {
    // A root may be a link to a directory; below it links are not followed.
    const int fd = ::open(path.c_str(), kDirFlags | (parent != nullptr ? O_NOFOLLOW : 0));
    if (fd < 0) return nullptr;
    DirNode* top = watch_one(parent, name, fd);
    if (top == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    // Each directory is watched and listed through its descriptor, the
    // deepest first, so a rename of it or above it while the walk runs
    // changes nothing here: the paths told are those the tree has until the
    // rename's events are read, and those events move them where they went.
    struct Open {
        DirNode* dir;
        std::string path;
        Listing listing;
    };
    std::vector<Open> walk;
    if (Listing listing = listing_of(top, fd)) walk.push_back({top, path, std::move(listing)});
    while (!walk.empty()) {
        DIR* listing = walk.back().listing.get();
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            walk.pop_back();
            continue;
        }
        const std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        std::string entry_path = join(walk.back().path, entry_name);
        const bool is_dir = is_directory(listing, entry);
        if (leaves_out(listing, entry, entry_path, is_dir)) continue;
        if (!is_dir) {
            if (found) found(std::move(entry_path));
            continue;
        }
        // Gone or moved away since it was listed: its events say where.
        const int sub_fd = ::openat(::dirfd(listing), entry->d_name, kDirFlags | O_NOFOLLOW);
        if (sub_fd < 0) continue;
        DirNode* sub = watch_one(walk.back().dir, std::string(entry_name), sub_fd);
        if (sub == nullptr) {
            ::close(sub_fd);
            continue;
        }
        if (Listing sub_listing = listing_of(sub, sub_fd)) walk.push_back({sub, std::move(entry_path), std::move(sub_listing)});
    }
    return top;
}

WatchedDirs::Listing WatchedDirs::listing_of(DirNode* dir, int fd) const {
    if (marked(fd)) {
        dir->left_out = true;
        ::close(fd);
        return nullptr;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) ::close(fd);  // unreadable: the index run says so
    return Listing(listing);
}

bool WatchedDirs::marked(int dir) const {
    if (excludes_ == nullptr || !excludes_->markers()) return false;
    struct stat st {};
    return ::fstatat(dir, kIgnoreMarker, &st, AT_SYMLINK_NOFOLLOW) == 0 || is_cache_dir_tag(dir, kCacheDirTag);
}

bool WatchedDirs::leaves_out(DIR* listing, const dirent* entry, const std::string& path, bool is_dir) const {
    if (excludes_ != nullptr && excludes_->excludes(entry->d_name, path)) return true;
    if (!is_dir || !one_file_system_) return false;
    struct stat here {}, there {};
    return ::fstat(::dirfd(listing), &here) == 0 && ::fstatat(::dirfd(listing), entry->d_name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           here.st_dev != there.st_dev;
}

DirNode* WatchedDirs::watch_one(DirNode* parent, const std::string& name, int fd) {
    if (max_watches_ != 0 && nodes_.size() >= max_watches_) {
        limit_hit_ = true;
        return nullptr;
    }
    // The descriptor's own directory, wherever it is now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int wd = ::inotify_add_watch(fd_, self.c_str(), kDirMask);
    if (wd < 0) {
        if (errno == ENOSPC) limit_hit_ = true;
        return nullptr;
    }
    if (DirNode* known = node(wd)) {
        if (parent == nullptr || (known->parent == parent && known->name == name)) return known;
        // Watched already at another place: the events queued in it and
        // below it were made there, so it moves when its rename is read, or
        // is watched here afresh when that rename turns out unpaired.
        known->found_at = FoundAt{parent->wd, name};
        errno = EEXIST;
        return nullptr;
    }
    auto fresh = std::make_unique<DirNode>();
    fresh->wd = wd;
    fresh->parent = parent;
    fresh->name = name;
    DirNode* raw = fresh.get();
    nodes_.emplace(wd, std::move(fresh));
    if (parent != nullptr) {
        if (DirNode* replaced = child(parent, name); replaced != nullptr && replaced != raw) drop(replaced, true);
        parent->children[name] = raw;
    }
    return raw;
}

void WatchedDirs::unlink_from_parent(DirNode* node) {
    if (node->parent == nullptr) return;
    const auto it = node->parent->children.find(node->name);
    if (it != node->parent->children.end() && it->second == node) node->parent->children.erase(it);
    node->parent = nullptr;
}

void WatchedDirs::relink(DirNode* node, DirNode* parent, std::string name) {
    DirNode* replaced = child(parent, name);
    // Stale events could ask for a loop: the tree then stays as it is.
    if (contains(node, parent) || (replaced != nullptr && contains(replaced, node))) return;
    if (replaced != nullptr && replaced != node) drop(replaced, true);
    unlink_from_parent(node);
    node->parent = parent;
    node->name = std::move(name);
    parent->children[node->name] = node;
}

std::vector<FoundAt> WatchedDirs::drop(DirNode* node, bool unwatch) {
    unlink_from_parent(node);
    std::vector<FoundAt> found;
    std::vector<DirNode*> todo{node};
    while (!todo.empty()) {
        DirNode* n = todo.back();
        todo.pop_back();
        for (const auto& [name, sub] : n->children) todo.push_back(sub);
        if (n->found_at) found.push_back(std::move(*n->found_at));
        if (unwatch) ::inotify_rm_watch(fd_, n->wd);
        nodes_.erase(n->wd);  // frees n
    }
    return found;
}

void WatchedDirs::forget(int wd) {
    // A directory with entries cannot be deleted, so normally nothing is
    // below it; after an unmount everything below goes too.
    if (DirNode* n = node(wd)) drop(n, true);
}

bool WatchedDirs::take_limit_hit() { return std::exchange(limit_hit_, false); }

void WatchedDirs::reset() {
    nodes_.clear();
    ::close(fd_);
    fd_ = -1;
    fd_ = new_instance();
    limit_hit_ = false;
}

}  // namespace metahost::watch
