// Test support: tests about permissions need a user that the permissions
// stop, and root reads every file. When the tests run as root (as in CI), the
// code under test runs in a child process that has become the unprivileged
// user "nobody".
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr uid_t kNobody = 65534;

// In a child process: gives up root for "nobody" (no groups either), or does
// nothing when not root. False when root could not be given up for good.
inline bool drop_root() {
    if (::geteuid() != 0) return true;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return false;
    return ::geteuid() == kNobody && ::setuid(0) != 0;
}

// Runs `check` in a child process without root; its result as the child's
// exit status: 0 when it returned true, 1 when false, 2 when root could not
// be given up, or 128 + the signal that ended it.
template <class Check>
int run_without_root(Check check) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(!drop_root() ? 2 : check() ? 0 : 1);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace detail {

// A directory covered by an open tmpfs, and the original kept open under it.
struct CoveredDir {
    std::string path;
    int original;  // O_PATH descriptor of the directory the tmpfs hides
};

inline std::vector<CoveredDir>& covered_dirs() {
    static std::vector<CoveredDir> dirs;
    return dirs;
}

// Puts `name` of the covered directory back in the tmpfs over it, bound to
// the original entry, which keeps its own permissions.
inline bool bind_back(const CoveredDir& dir, const std::string& name) {
    const std::string from = "/proc/self/fd/" + std::to_string(dir.original) + "/" + name;
    const std::string to = dir.path + "/" + name;
    struct stat st{};
    if (::stat(from.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0755) != 0) return false;
    } else {
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
    }
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

// Hides `path` under an open tmpfs in this process's own mount namespace.
inline const CoveredDir* cover(const std::string& path) {
    auto& dirs = covered_dirs();
    if (dirs.empty() && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
        return nullptr;
    }
    const int original = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (original < 0) return nullptr;
    if (::mount("none", path.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        ::close(original);
        return nullptr;
    }
    dirs.push_back({path, original});
    return &dirs.back();
}

}  // namespace detail

// In a child process that is about to give up root: makes `target` reachable
// by "nobody" when a directory above it is closed to others (a checkout in
// root's 0700 home directory). Each closed directory on the way is covered,
// in a mount namespace of the child's own, by an open tmpfs that holds only
// the next step of the way, bound back from the original; the files keep
// their own permissions, only the way to them opens. Does nothing when the
// way is open already. False when a namespace or mount could not be made.
inline bool open_way_to(const std::filesystem::path& target) {
    const std::filesystem::path path = std::filesystem::weakly_canonical(target);
    std::string dir = "/";
    for (auto it = std::next(path.begin()); it != path.end(); ++it) {
        const std::string name = it->string();
        const std::string next = dir == "/" ? "/" + name : dir + "/" + name;
        const detail::CoveredDir* covered = nullptr;
        for (const auto& c : detail::covered_dirs()) {
            if (c.path == dir) covered = &c;
        }
        struct stat st{};
        if (covered == nullptr && ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
            covered = detail::cover(dir);
            if (covered == nullptr) return false;
        }
        if (covered != nullptr && ::lstat(next.c_str(), &st) != 0 && !detail::bind_back(*covered, name)) return false;
        dir = next;
    }
    return true;
}

// Lets others search and read `dir` (a private temporary directory is 0700),
// so that a child without root reaches the files put there.
inline void open_to_others(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::permissions(dir, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
}

}  // namespace testsupport
