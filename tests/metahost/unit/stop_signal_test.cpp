// SIGINT and SIGTERM: the first one only asks for a stop (the descriptor
// becomes readable, the process goes on); a second one ends it at once.
// Each case runs in a child process so the test program keeps its handlers.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "watch/stop_signal.h"

namespace metahost::watch {
namespace {

TEST(StopSignal, FirstSignalAsksSecondEndsAtOnce) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            StopSignal stop;
            if (stop.requested()) ::_exit(10);
            ::raise(sig);
            pollfd p{stop.fd(), POLLIN, 0};
            if (!stop.requested() || ::poll(&p, 1, 5000) != 1) ::_exit(11);
            ::raise(sig);
            ::_exit(12);  // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    }
}

}  // namespace
}  // namespace metahost::watch
