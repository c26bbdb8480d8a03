// Imports in this process: one file after another, each call counted, and a
// stop that waits for the calls a while and then leaves them behind.
#include <chrono>
#include <exception>

#include "engine/import_run.h"
#include "engine/typing_policy.h"

namespace metahost {

namespace {

// How long a stop waits for importer calls in this process to return, before
// it leaves them behind: a slow file is still finished, a hung one does not
// hold the stop back.
constexpr auto kStopGrace = std::chrono::seconds(5);

}  // namespace

// After a stop, imports in this process are waited for a while only:
// once every import thread has ended or is in an importer's call, and
// kStopGrace has passed, those in a call are left to it (and stay out of
// the run should the call return).
void ImportRun::join_or_leave() {
    std::vector<char> leave(pool_.size(), 0);
    if (stopping() && backend_.imports_here()) {
        std::unique_lock guard(lock_);
        parked_.wait_for(guard, kStopGrace, [&] { return running_ == 0; });
        size_t calls = 0;
        parked_.wait(guard, [&] { return calls_.close_if_all_in(running_, calls); });
        if (calls > 0) {
            totals_.abandoned_calls = calls;
            for (size_t i = 0; i < pool_.size(); ++i) leave[i] = ended_[i] == 0;
        }
    }
    for (size_t i = 0; i < pool_.size(); ++i) {
        if (leave[i] != 0) {
            pool_[i].detach();
            // The files its batch finished before the call are written;
            // the one in the call and those after it are left out.
            publish(*calling_[i]);
        } else {
            pool_[i].join();
        }
    }
}

// A stop waits on the count of calls, and is told of a call under the lock,
// so that its wait cannot miss the call.
void ImportRun::enter_call(size_t number, Batch& b) {
    calling_[number] = &b;
    calls_.enter();
    if (stopping()) {
        std::lock_guard guard(lock_);
        parked_.notify_all();
    }
}

// In this process, one file after another: a stop is honoured between
// files, and a call that never returns does not hold back the files
// finished before it (see join_or_leave).
void ImportRun::import_here(size_t number, Batch& b) {
    for (ImportJob& job : b.jobs) {
        if (stopping()) return;
        std::exception_ptr failed;
        enter_call(number, b);
        try {
            backend_.import(number, job.candidates, *job.result);
        } catch (...) {
            failed = std::current_exception();
        }
        calls_.leave();
        if (failed) {
            try {
                std::rethrow_exception(failed);
            } catch (...) {
                fail_in_host(b.jobs);
            }
            return;
        }
        confirm_declined(*job.result);
        job.done = true;
    }
}

}  // namespace metahost
