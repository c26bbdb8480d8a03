// SIGINT and SIGTERM during an import run: the first asks the run to stop
// (exit status 130 or 143) so that what is finished is still written; a
// second one ends metahost at once.
#pragma once

#include <signal.h>

#include <thread>

#include "run_stop.h"

namespace metahost {

class SignalStop {
public:
    // Blocks the two signals in the calling thread (and so in every thread it
    // starts later) and watches them on a thread of its own. Make it before
    // any other thread.
    explicit SignalStop(RunStop& stop);
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;
    ~SignalStop();

private:
    void watch();

    RunStop& stop_;
    sigset_t old_mask_{};
    int signal_fd_ = -1;
    int done_fd_ = -1;  // ends the watch
    std::thread thread_;
};

}  // namespace metahost
