// The directories under the watched roots, each with its inotify watch. Every
// directory is a node that knows its parent and its name, so an event's path
// is built from the tree, and a renamed directory moves with everything below
// it by relinking one node.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace metahost {
class ExcludeRules;
}

namespace metahost::watch {

// A place where a directory was found: its parent's watch and its name.
struct FoundAt {
    int parent_wd = -1;
    std::string name;
};

struct DirNode {
    int wd = -1;
    DirNode* parent = nullptr;  // null for a root
    std::string name;           // the root's absolute path for a root
    std::map<std::string, DirNode*, std::less<>> children;
    // Marked not to be indexed: watched for its marker, its entries are not.
    bool left_out = false;
    // Where a new directory's listing found it while it was still known
    // here: a rename of it is queued.
    std::optional<FoundAt> found_at;
};

class WatchedDirs {
public:
    // `max_watches` caps the watches this instance adds (0: only the kernel's
    // limit); reaching it is handled like the kernel's limit.
    explicit WatchedDirs(size_t max_watches = 0);
    ~WatchedDirs();
    WatchedDirs(const WatchedDirs&) = delete;
    WatchedDirs& operator=(const WatchedDirs&) = delete;

    int fd() const { return fd_; }

    // What the walks that add watches leave out: the entries `excludes`
    // matches, the insides of directories it says are marked, and, with
    // `one_file_system`, directories on another file system than their
    // parent's.
    void leave_out(const ExcludeRules* excludes, bool one_file_system) {
        excludes_ = excludes;
        one_file_system_ = one_file_system;
    }

    // Called with the path of each entry found while a new directory is
    // watched that is not a directory itself (a file, a link, a special file).
    using FoundFn = std::function<void(std::string path)>;

    // Watches the directory `path` and every directory below it. Each
    // directory is watched before it is listed, so an entry made meanwhile is
    // found by the listing or reported by an event (perhaps both). Answers
    // the root's node, null when the root itself cannot be watched.
    DirNode* add_root(const std::string& path, const FoundFn& found);
    // The same for a directory that appeared as `name` in `parent`.
    DirNode* add_child(DirNode* parent, const std::string& name, const FoundFn& found);

    DirNode* node(int wd) const;
    DirNode* child(const DirNode* parent, std::string_view name) const;
    static std::string path_of(const DirNode* node);
    static std::string join(const std::string& dir, std::string_view name);

    // `node` is now `name` in `parent` (a rename seen by its two events); a
    // directory it replaced there is forgotten.
    void relink(DirNode* node, DirNode* parent, std::string name);
    // Forgets `node` and everything below it; with `unwatch` their watches
    // are removed too (a directory moved away is still watched by the
    // kernel, a deleted one is not). Answers where listings found the
    // directories forgotten (see `watch_one`).
    std::vector<FoundAt> drop(DirNode* node, bool unwatch);
    // The kernel removed the watch `wd`.
    void forget(int wd);

    size_t watch_count() const { return nodes_.size(); }
    // True once a directory could not be watched because the limit was
    // reached; cleared by `take_limit_hit`.
    bool take_limit_hit();
    bool limit_hit() const { return limit_hit_; }
    // Removes every watch and node, and starts over with a fresh inotify
    // instance (after the kernel dropped events, nothing known is trusted).
    void reset();

private:
    DirNode* watch_tree(DirNode* parent, const std::string& name, const std::string& path, const FoundFn& found);
    // Watches one directory, open as `fd`. One watched already at another place has a
    // rename still queued, and the events before that rename still name its
    // old place: it stays there, not listed again, with where it was found
    // noted; answers null then, with errno EEXIST.
    DirNode* watch_one(DirNode* parent, const std::string& name, int fd);
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    using Listing = std::unique_ptr<DIR, DirCloser>;
    // The listing of the watched `dir` open as `fd` (taken); none when a
    // marker leaves it out (noted in it) or it cannot be read.
    Listing listing_of(DirNode* dir, int fd) const;
    void unlink_from_parent(DirNode* node);
    // Whether the entry `name` (of `path`) of the listed directory is left out.
    bool leaves_out(DIR* listing, const dirent* entry, const std::string& path, bool is_dir) const;
    // Whether the listed directory holds a marker that leaves it out.
    bool marked(int dir) const;

    int fd_ = -1;
    size_t max_watches_;
    bool limit_hit_ = false;
    const ExcludeRules* excludes_ = nullptr;
    bool one_file_system_ = false;
    std::unordered_map<int, std::unique_ptr<DirNode>> nodes_;
};

}  // namespace metahost::watch
