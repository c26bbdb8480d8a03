#include "engine/path_walk.h"

#include "engine/exclude_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace metahost {

namespace {

struct Name {
    std::string name;
    unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
    ino_t ino;
    bool operator<(const Name& other) const { return name < other.name; }
};

// Where the walk finds an entry: by its name in an open directory, which
// spares the kernel a lookup of the whole path, or by its whole path
// (`dir` is AT_FDCWD).
struct Place {
    int dir;
    const char* name;
};

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, CloseDir>;

// Directories kept open down the tree, at most; deeper ones are looked at by
// their whole paths, so that no tree runs the process out of descriptors.
constexpr size_t kMostOpenDirs = 32;

constexpr char kSpecialFile[] = "a special file";

class Walker {
public:
    Walker(const WalkOptions& options, const std::function<void(WalkEntry&&)>& emit)
        : options_(options), emit_(emit) {}

    bool stopped() const { return options_.stopped && options_.stopped(); }

    void root(const std::string& path) {
        about_to_wait();
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) {
            unreadable(path, link_failure(path, errno));
            return;
        }
        root_dev_ = st.st_dev;
        visit(path, {AT_FDCWD, path.c_str()}, st, true);
    }

private:
    void about_to_wait() const {
        if (options_.before_wait) options_.before_wait();
    }

    // `named`: a root, for which a special file is unreadable, not skipped.
    void visit(const std::string& path, Place place, const struct stat& st, bool named) {
        if (S_ISREG(st.st_mode)) {
            emit_({path, true, {}, false, false, entry_stat_of(st)});
        } else if (S_ISDIR(st.st_mode)) {
            directory(path, place);
        } else if (named) {
            unreadable(path, "not a regular file");
        } else {
            skipped(path, kSpecialFile);
        }
    }

    void directory(const std::string& path, Place place) {
        about_to_wait();
        // As opendir opens it: never waiting on a FIFO put in its place.
        const int fd = ::openat(place.dir, place.name, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
        OpenDir dir(fd >= 0 ? ::fdopendir(fd) : nullptr);
        if (!dir) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            // Gone since it was found (or no longer a directory): seen so.
            if (error == ENOENT || error == ENOTDIR) return unreadable(path, std::strerror(error));
            return unseen(path, error);
        }
        // The directory's identity from what was opened: the same as a stat
        // of the path, mount points included, and one call for every kind of
        // entry that led here.
        struct stat st{};
        if (::fstat(fd, &st) != 0) return unseen(path, errno);
        const FileId id{st.st_dev, st.st_ino};
        if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
            return unreadable(path, "a link back to a directory being walked");
        }
        if (options_.one_file_system && st.st_dev != root_dev_) return;
        std::vector<Name> names;
        if (const int error = read_names(dir.get(), names); error != 0) return unseen(path, error);
        if (marked_not_to_index(fd, names)) return;
        std::sort(names.begin(), names.end());  // bytewise: the same order in every locale
        // Kept open while its entries are looked at, unless the walk is deep.
        const bool keep = open_.size() < kMostOpenDirs;
        if (!keep) dir.reset();
        open_.push_back(id);
        const std::string prefix = path.ends_with('/') ? path : path + "/";
        for (const auto& n : names) {
            if (stopped()) break;
            entry(prefix + n.name, keep ? fd : AT_FDCWD, n);
        }
        open_.pop_back();
    }

    // The directory's entries but "." and ".."; the error of the read, or 0.
    static int read_names(DIR* dir, std::vector<Name>& names) {
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.push_back({e->d_name, e->d_type, e->d_ino});
            }
        }
        return errno;
    }

    // Whether the directory holds an ignore marker or a cache directory tag.
    bool marked_not_to_index(int dir, const std::vector<Name>& names) const {
        if (options_.excludes == nullptr || !options_.excludes->markers()) return false;
        for (const auto& n : names) {
            if (n.name == kIgnoreMarker) return true;
            if (n.name == kCacheDirTag && is_cache_dir_tag(dir, kCacheDirTag)) return true;
        }
        return false;
    }

    // An entry of a directory, found in `dir` (AT_FDCWD: by its whole path).
    void entry(std::string path, int dir, const Name& n) {
        if (excluded(path, n.ino)) return;
        if (options_.excludes != nullptr && options_.excludes->excludes(n.name, path)) return;
        const Place place = dir == AT_FDCWD ? Place{AT_FDCWD, path.c_str()} : Place{dir, n.name.c_str()};
        // The directory read's type spares an lstat per entry; links and
        // entries of unknown type are looked at as before.
        switch (n.type) {
            case DT_REG: emit_({std::move(path), true, {}}); return;
            case DT_DIR: directory(path, place); return;
            case DT_FIFO:
            case DT_CHR:
            case DT_BLK:
            case DT_SOCK: skipped(path, kSpecialFile); return;
            default: break;
        }
        about_to_wait();
        struct stat st{};
        if (::fstatat(place.dir, place.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return unreadable(path, std::strerror(errno));  // gone since the listing
            return unseen(path, errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            visit(path, place, st, false);
            return;
        }
        if (::fstatat(place.dir, place.name, &st, 0) != 0) {
            // A dangling link or a loop is seen; a target that cannot be reached is not.
            if (errno != ENOENT && errno != ELOOP) return unseen(path, errno);
            unreadable(path, link_failure(path, errno));
            return;
        }
        if (S_ISDIR(st.st_mode) && !options_.follow_links) return skipped(path, "a link to a directory");
        if (options_.exclude && FileId{st.st_dev, st.st_ino} == *options_.exclude) return;  // a link to it
        visit(path, place, st, false);
    }

    // The excluded file, by its inode number and then (rarely) by a stat.
    bool excluded(const std::string& path, ino_t ino) const {
        if (!options_.exclude || options_.exclude->ino != ino) return false;
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == *options_.exclude;
    }

    // Names the usual ways a path through links fails.
    static std::string link_failure(const std::string& path, int error) {
        struct stat st{};
        if (error == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "dangling symbolic link";
        if (error == ELOOP) return "symbolic link loop";
        return std::strerror(error);
    }

    void unreadable(const std::string& path, std::string detail) { emit_({path, false, std::move(detail)}); }
    void unseen(const std::string& path, int error) { emit_({path, false, std::strerror(error), true, false}); }
    void skipped(const std::string& path, const char* why) { emit_({path, false, why, false, true}); }

    const WalkOptions& options_;
    const std::function<void(WalkEntry&&)>& emit_;
    std::vector<FileId> open_;  // the directories being walked, outermost first
    dev_t root_dev_ = 0;        // the file system of the root being walked
};

}  // namespace

EntryStat entry_stat_of(const struct stat& st) {
    auto ns = [](const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return {static_cast<int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim), static_cast<uint64_t>(st.st_ino),
            static_cast<uint64_t>(st.st_dev)};
}

void walk_paths(const std::vector<std::string>& roots, const WalkOptions& options,
                const std::function<void(WalkEntry&&)>& emit) {
    Walker walker(options, emit);
    for (const auto& r : roots) {
        if (walker.stopped()) return;
        walker.root(r);
    }
}

std::vector<WalkEntry> walk_paths(const std::vector<std::string>& roots, const WalkOptions& options) {
    std::vector<WalkEntry> out;
    walk_paths(roots, options, [&out](WalkEntry&& e) { out.push_back(std::move(e)); });
    return out;
}

}  // namespace metahost
