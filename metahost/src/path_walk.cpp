#include "path_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace metahost {

namespace {

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId&) const = default;
};

class Walker {
public:
    Walker(const WalkOptions& options, std::vector<WalkEntry>& out) : options_(options), out_(out) {}

    void root(const std::string& path) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) {
            unreadable(path, link_failure(path, errno));
            return;
        }
        visit(path, st);
    }

private:
    void visit(const std::string& path, const struct stat& st) {
        if (S_ISREG(st.st_mode)) {
            out_.push_back({path, true, {}});
        } else if (S_ISDIR(st.st_mode)) {
            directory(path, {st.st_dev, st.st_ino});
        } else {
            unreadable(path, "not a regular file");
        }
    }

    void directory(const std::string& path, DirId id) {
        if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
            unreadable(path, "a link back to a directory being walked");
            return;
        }
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            unreadable(path, std::strerror(errno));
            return;
        }
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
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
        for (const auto& name : names) entry(prefix + name);
        open_.pop_back();
    }

    void entry(const std::string& path) {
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
        visit(path, st);
    }

    // Names the usual ways a path through links fails.
    static std::string link_failure(const std::string& path, int error) {
        struct stat st{};
        if (error == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "dangling symbolic link";
        if (error == ELOOP) return "symbolic link loop";
        return std::strerror(error);
    }

    void unreadable(const std::string& path, std::string detail) { out_.push_back({path, false, std::move(detail)}); }

    const WalkOptions& options_;
    std::vector<WalkEntry>& out_;
    std::vector<DirId> open_;  // the directories being walked, outermost first
};

}  // namespace

std::vector<WalkEntry> walk_paths(const std::vector<std::string>& roots, const WalkOptions& options) {
    std::vector<WalkEntry> out;
    Walker walker(options, out);
    for (const auto& r : roots) walker.root(r);
    return out;
}

}  // namespace metahost
