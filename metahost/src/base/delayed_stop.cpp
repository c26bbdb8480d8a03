/*
 * A timer thread sleeps until the outer stop arrives, then waits out the grace and requests the
 * inner stop, unless the destructor ends the wait first.
 */
#include "base/delayed_stop.h"

#include <string>

namespace metahost {

DelayedStop::DelayedStop(StopSource& outer, std::chrono::milliseconds grace) : outer_(outer), grace_(grace) {
    // Called under the outer source's lock: only this one's is taken.
    wake_ = outer_.on_request([this] {
        std::lock_guard guard(lock_);
        asked_ = true;
        changed_.notify_all();
    });
    timer_ = std::thread([this] { wait_then_stop(); });
}

DelayedStop::~DelayedStop() {
    outer_.forget(wake_);
    {
        std::lock_guard guard(lock_);
        ending_ = true;
        changed_.notify_all();
    }
    timer_.join();
}

void DelayedStop::wait_then_stop() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return asked_ || ending_; });
    // True once ending_ is set, also when no stop ever came; a timeout goes on to the inner stop.
    if (changed_.wait_for(guard, grace_, [this] { return ending_; })) return;
    guard.unlock();
    inner_.request(outer_.message());
}

}  // namespace metahost
