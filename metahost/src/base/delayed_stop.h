// A stop that follows another one after a grace: for work that a stop
// should let finish when it is short, but not wait for without end (an
// importer's call in this process that never returns).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "base/stop_source.h"

namespace metahost {

class DelayedStop {
public:
    // `get()` is requested `grace` after `outer` is (with its message).
    DelayedStop(StopSource& outer, std::chrono::milliseconds grace);
    ~DelayedStop();
    DelayedStop(const DelayedStop&) = delete;
    DelayedStop& operator=(const DelayedStop&) = delete;

    StopSource& get() { return inner_; }

private:
    void wait_then_stop();

    StopSource& outer_;
    const std::chrono::milliseconds grace_;
    StopSource inner_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool asked_ = false;   // the outer stop came
    bool ending_ = false;  // the work is over: nothing more to stop
    size_t wake_ = 0;
    std::thread timer_;
};

}  // namespace metahost
