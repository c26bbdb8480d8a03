// What a child started as an import worker or a sniffing helper is given:
// standard input from /dev/null whatever the host's is, its channel,
// standard output and error, and no other descriptor of the host's, even
// one the host left open on exec; also on a kernel without close_range. It
// blocks no signal (the host blocks them all while it starts one) and
// ignores Ctrl-C.
#include "isolation/worker_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "unit/test_sniffers.h"

namespace metahost {
namespace {

std::string read_to_end(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// What a child started with a file left open on exec, and on standard input, says it has.
std::string what_a_child_has() {
    const int left_open = ::open("/proc/self/exe", O_RDONLY);
    const int saved_input = ::dup(STDIN_FILENO);
    ::dup2(left_open, STDIN_FILENO);
    WorkerProcess child;
    std::string detail;
    const bool started = child.spawn(detail, kDescribingChild);
    ::dup2(saved_input, STDIN_FILENO);
    ::close(saved_input);
    ::close(left_open);
    if (!started) return detail;
    const std::string said = read_to_end(child.channel());
    const std::string how = child.reap();
    return how == "the worker process exited with status 0" ? said : how;
}

// Makes close_range look absent, as before Linux 5.9.
bool without_close_range() {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    const bool made = ctx != nullptr &&
                      seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), seccomp_syscall_resolve_name("close_range"), 0) == 0 &&
                      seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return made;
}

constexpr char kExpected[] = "0 1 2 3; standard input: /dev/null; blocked: none; SIGINT: ignored";

TEST(WorkerProcess, AChildHasNullInputItsChannelAndTheStandardOutputsOnly) {
    EXPECT_EQ(what_a_child_has(), kExpected);
    // The same where the kernel has no close_range: in a child of the test's, which the filter stays with.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(!without_close_range() ? 2 : what_a_child_has() == kExpected ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace metahost
