// The stop source: the first request is kept and wakes its waiters, by call
// and by descriptor; SIGINT and SIGTERM trip it once, a second signal ends
// the process at once, and its end gives the signals back. A delayed stop
// follows another one after its grace, or never once its work is over. The signal cases
// run in a child process so the test program keeps its signal mask.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "base/delayed_stop.h"
#include "base/stop_source.h"

namespace metahost {
namespace {

bool readable(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) == 1;
}

TEST(DelayedStop, FollowsTheOuterStopAfterItsGraceOrNeverOnceOver) {
    using std::chrono::milliseconds;
    StopSource outer;
    {
        DelayedStop delayed(outer, milliseconds(200));
        EXPECT_FALSE(readable(delayed.get().fd(), 300)) << "no outer stop, no stop";
        outer.request("cannot start import workers");
        EXPECT_FALSE(delayed.get().requested()) << "not before its grace";
        EXPECT_TRUE(readable(delayed.get().fd(), 30'000));
        EXPECT_EQ(delayed.get().message(), "cannot start import workers");
    }
    // Made after the outer stop, it follows it too; ended before its grace
    // (its work over), it ends at once and never stops.
    DelayedStop later(outer, milliseconds(0));
    EXPECT_TRUE(readable(later.get().fd(), 30'000));
    const auto start = std::chrono::steady_clock::now();
    {
        DelayedStop over(outer, std::chrono::hours(1));
        EXPECT_FALSE(over.get().requested());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

TEST(StopSource, KeepsTheFirstRequestAndWakesItsWaiters) {
    StopSource stop;
    int woken = 0;
    const size_t id = stop.on_request([&] { ++woken; });
    EXPECT_FALSE(stop.requested());
    EXPECT_FALSE(readable(stop.fd(), 0));
    stop.request("cannot start import workers");
    stop.request("a later host error");
    EXPECT_TRUE(stop.requested());
    EXPECT_TRUE(readable(stop.fd(), 0));
    EXPECT_EQ(stop.signal(), 0);
    EXPECT_EQ(stop.message(), "cannot start import workers");
    EXPECT_EQ(woken, 1);
    int late = 0;  // a waiter that comes after the request is woken at once
    stop.forget(stop.on_request([&] { ++late; }));
    stop.forget(id);
    EXPECT_EQ(late, 1);
}

// In the child: 10 + the step that went wrong; the exit status the signal
// asked for when the second one ended it.
[[noreturn]] void trip_twice(int sig) {
    {
        StopSource stop;
        stop.trip_on_signals();
        if (stop.requested()) ::_exit(10);
        ::kill(::getpid(), sig);  // to the process, as a terminal or kill(1) sends it
        if (!readable(stop.fd(), 10'000) || stop.signal() != sig) ::_exit(11);
        if (stop.message().find(sigabbrev_np(sig)) == std::string::npos) ::_exit(12);
    }
    {
        // A second source after the first is gone trips afresh.
        StopSource stop;
        stop.trip_on_signals();
        ::kill(::getpid(), sig);  // to the process, as a terminal or kill(1) sends it
        if (!readable(stop.fd(), 10'000)) ::_exit(13);
        ::kill(::getpid(), sig);  // to the process, as a terminal or kill(1) sends it
        ::pause();
    }
    ::_exit(14);  // not reached
}

TEST(StopSource, FirstSignalRequestsSecondEndsAtOnce) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) trip_twice(sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    }
}

TEST(StopSource, ItsEndGivesTheSignalsBack) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        {
            StopSource stop;
            stop.trip_on_signals();
        }
        ::raise(SIGTERM);  // neither blocked nor caught any more: the default ends the child
        ::_exit(10);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace metahost
