#include "path_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace metahost {

namespace {

struct Name {
    std::string name;
    unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
    ino_t ino;
    bool operator<(const Name& other) const { return name < other.name; }
};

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
        visit(path, st);
    }

private:
    void about_to_wait() const {
        if (options_.before_wait) options_.before_wait();
    }

    void visit(const std::string& path, const struct stat& st) {
        if (S_ISREG(st.st_mode)) {
            emit_({path, true, {}});
        } else if (S_ISDIR(st.st_mode)) {
            directory(path);
        } else {
            unreadable(path, "not a regular file");
        }
    }

    void directory(const std::string& path) {
        about_to_wait();
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            unreadable(path, std::strerror(errno));
            return;
        }
        // The directory's identity from what was opened: the same as a stat
        // of the path, mount points included, and one call for every kind of
        // entry that led here.
        struct stat st{};
        if (::fstat(::dirfd(dir), &st) != 0) {
            const int error = errno;
            ::closedir(dir);
            unreadable(path, std::strerror(error));
            return;
        }
        const FileId id{st.st_dev, st.st_ino};
        if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
            ::closedir(dir);
            unreadable(path, "a link back to a directory being walked");
            return;
        }
        std::vector<Name> names;
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.push_back({e->d_name, e->d_type, e->d_ino});
            }
        }
        const int read_error = errno;
        ::closedir(dir);
        if (read_error != 0) {
            unreadable(path, std::strerror(read_error));
            return;
        }
        std::sort(names.begin(), names.end());  // bytewise: the same order in every locale
        open_.push_back(id);
        const std::string prefix = path.ends_with('/') ? path : path + "/";
        for (const auto& n : names) {
            if (stopped()) break;
            entry(prefix + n.name, n.type, n.ino);
        }
        open_.pop_back();
    }

    void entry(std::string path, unsigned char type, ino_t ino) {
        if (excluded(path, ino)) return;
        // The directory read's type spares an lstat per entry; links and
        // entries of unknown type are looked at as before.
        switch (type) {
            case DT_REG: emit_({std::move(path), true, {}}); return;
            case DT_DIR: directory(path); return;
            case DT_FIFO:
            case DT_CHR:
            case DT_BLK:
            case DT_SOCK: unreadable(path, "not a regular file"); return;
            default: break;
        }
        about_to_wait();
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) {
            unreadable(path, std::strerror(errno));
            return;
        }
        if (!S_ISLNK(st.st_mode)) {
            visit(path, st);
            return;
        }
        if (::stat(path.c_str(), &st) != 0) {
            unreadable(path, link_failure(path, errno));
            return;
        }
        if (S_ISDIR(st.st_mode) && !options_.follow_links) return;  // not asked to follow
        if (options_.exclude && FileId{st.st_dev, st.st_ino} == *options_.exclude) return;  // a link to it
        visit(path, st);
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

    const WalkOptions& options_;
    const std::function<void(WalkEntry&&)>& emit_;
    std::vector<FileId> open_;  // the directories being walked, outermost first
};

}  // namespace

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
