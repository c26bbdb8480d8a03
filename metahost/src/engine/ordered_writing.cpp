// The results in walk order: each batch's outputs are made on its thread
// and put in the window; whichever thread completes the oldest files writes
// all that are ready, and a stop writes what was finished.
#include <mutex>
#include <string>
#include <vector>

#include "engine/import_run.h"
#include "engine/typing_policy.h"

namespace metahost {

void ImportRun::publish(Batch& b) {
    b.outcomes.clear();
    for (size_t i = 0, j = 0; i < b.results.size(); ++i) {
        const bool imported = j < b.jobs.size() && b.jobs[j].result == &b.results[i];
        const bool dropped = imported && !b.jobs[j].done;
        j += imported ? 1 : 0;
        // A dropped file's result may still be in an importer's hands.
        BatchOutcome o{dropped ? Status::Unsupported : b.results[i].status, dropped, {}};
        if (!dropped) settle_stat(b.files[i], options_, b.results[i]);
        if (!dropped && callbacks_.on_result) callbacks_.on_result(b.files[i], b.results[i]);
        if (!dropped && callbacks_.format) callbacks_.format(b.results[i], o.output);
        b.outcomes.push_back(std::move(o));
    }
    std::unique_lock guard(lock_);
    for (size_t i = 0; i < b.outcomes.size(); ++i) {
        Slot& s = slot(b.first + i);
        s.dropped = b.outcomes[i].dropped;
        s.status = b.outcomes[i].status;
        s.output = std::move(b.outcomes[i].output);
        s.ready = true;
    }
    done_ += b.outcomes.size();
    if (!writing_ && slot(written_).ready) write_ready(guard);
}

// After a stop, with no other thread left: what was finished, in order.
void ImportRun::write_finished() {
    std::unique_lock guard(lock_);
    for (; written_ < walked_; ++written_) {
        Slot& s = slot(written_);
        if (!s.ready || s.dropped) continue;
        totals_.counts[static_cast<size_t>(s.status)] += 1;
        ++written_count_;
        if (callbacks_.write) callbacks_.write(s.output);
    }
}

// Writes the results that are ready, in order, until the oldest file is
// not done; the lock is not held while writing. One thread at a time.
void ImportRun::write_ready(std::unique_lock<std::mutex>& guard) {
    writing_ = true;
    std::vector<std::string> batch;
    while (slot(written_).ready) {
        while (slot(written_).ready) {
            Slot& s = slot(written_);
            if (!s.dropped) {
                totals_.counts[static_cast<size_t>(s.status)] += 1;
                batch.push_back(std::move(s.output));
                ++written_count_;
            }
            s.output = {};
            s.ready = false;
            s.dropped = false;
            ++written_;
        }
        if (walker_needs_ != 0 && space() >= walker_needs_) space_.notify_one();
        guard.unlock();
        if (callbacks_.write) {
            for (const auto& b : batch) callbacks_.write(b);
        }
        batch.clear();
        guard.lock();
    }
    writing_ = false;
    if (walk_done_ && written_ == walked_) finished_.notify_all();
}

}  // namespace metahost
