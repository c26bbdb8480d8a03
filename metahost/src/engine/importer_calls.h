// The count of importer calls running in this process, for a stop that
// leaves the calls that do not return behind. Calls are counted without the
// run's lock, which every file would otherwise take twice: only a stop waits
// on the count.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace metahost {

class ImporterCalls {
public:
    void enter() { count_.fetch_add(1); }

    // A call that returns after its thread was left behind goes no further:
    // the run it belonged to is over.
    void leave() {
        size_t calls = count_.load();
        do {
            if ((calls & kGateClosed) != 0) {
                for (;;) ::pause();
            }
        } while (!count_.compare_exchange_weak(calls, calls - 1));
    }

    // The gate closes on a count of calls that every one of the `running`
    // threads is in: true once it has (or there are no calls), with their
    // number in `calls`. A call that returned meanwhile changed the count:
    // false, and the threads are waited for again.
    bool close_if_all_in(size_t running, size_t& calls) {
        calls = count_.load();
        return running == calls && (calls == 0 || count_.compare_exchange_strong(calls, calls | kGateClosed));
    }

private:
    // Set in the count once a stop has left the calls behind.
    static constexpr size_t kGateClosed = size_t{1} << (sizeof(size_t) * 8 - 1);
    std::atomic<size_t> count_{0};
};

}  // namespace metahost
