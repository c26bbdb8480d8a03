// Test support: tests about permissions need a user that the permissions
// stop, and root reads every file. When the tests run as root (as in CI), the
// code under test runs in a child process that has become the unprivileged
// user "nobody".
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

// Lets others search and read `dir` (a private temporary directory is 0700),
// so that a child without root reaches the files put there.
inline void open_to_others(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::permissions(dir, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
}

}  // namespace testsupport
