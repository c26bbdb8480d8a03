// The walk's side of the run: entries handed to the window in groups, the
// import threads started and woken for them, and the threads taking their
// files.
#include <algorithm>

#include "engine/import_run.h"

namespace metahost {

namespace {

// Files a thread takes at a time, at most; fewer when little is waiting, so
// that a short run still spreads over the threads.
constexpr size_t kBatch = 16;
// The same when the imports run elsewhere: each batch costs messages and
// wake-ups between the thread, the workers' drivers and the workers.
constexpr size_t kBatchElsewhere = 64;
// Files a thread takes at least, when that many are waiting.
constexpr size_t kShare = 4;
// Entries the walk gathers before handing them over, unless a thread is idle
// when the walk is about to wait on the file system.
constexpr size_t kWalkBatch = 64;

}  // namespace

void ImportRun::walk() {
    std::vector<WalkEntry> pending;
    pending.reserve(kWalkBatch);
    WalkOptions walk_options = options_.walk;
    walk_options.stopped = [this] { return stopping(); };
    // Entries go over in groups, and early only where the walk may wait
    // and a thread has nothing to do: one lock round and one wake-up for
    // a group, not for each file.
    walk_options.before_wait = [&] {
        if (!pending.empty() && idle_.load(std::memory_order_relaxed) > 0) hand_over(pending);
    };
    walk_paths(roots_, walk_options, [&](WalkEntry&& e) {
        if (e.skipped) {
            ++skipped_;
            return;
        }
        if (callbacks_.admit && !callbacks_.admit(e)) return;
        pending.push_back(std::move(e));
        if (pending.size() >= kWalkBatch) hand_over(pending);
    });
    hand_over(pending);
    const bool cut = stopping();
    std::lock_guard guard(lock_);
    walk_cut_ = cut;
    walk_done_ = true;
    work_.notify_all();
    if (written_ == walked_) finished_.notify_all();
}

void ImportRun::hand_over(std::vector<WalkEntry>& pending) {
    size_t from = 0;
    while (from < pending.size()) {
        std::unique_lock guard(lock_);
        if (space() < pending.size() - from) {
            // Wait for room for a few files, not for one slot at a time,
            // nor for so many that the threads run out of files meanwhile.
            walker_needs_ = std::clamp<size_t>(slots_.size() / 16, 1, pending.size() - from);
            space_.wait(guard, [&] { return space() >= walker_needs_ || stopping(); });
            walker_needs_ = 0;
            if (stopping()) break;
        }
        const size_t n = std::min(pending.size() - from, space());
        for (size_t i = 0; i < n; ++i) slot(walked_ + i).entry = std::move(pending[from + i]);
        walked_ += n;
        from += n;
        wake_for_waiting();
        guard.unlock();
        // One thread per file handed over, up to the thread count.
        while (!alone_ && pool_.size() < threads_ && pool_.size() < walked_) {
            const size_t number = pool_.size();
            start_thread(number, [this, number] { work(number); });
        }
    }
    pending.clear();
}

// Wakes as many idle threads as there are shares of the waiting files,
// counting those woken already. Lock held.
void ImportRun::wake_for_waiting() {
    const size_t idle = idle_.load(std::memory_order_relaxed);
    const size_t shares = (walked_ - taken_ + kShare - 1) / kShare;
    for (; woken_ < std::min(idle, shares); ++woken_) work_.notify_one();
}

// Takes the next files; false when there are none: the run is over, or
// (unless `wait`) none are waiting now.
bool ImportRun::take(Batch& batch, bool wait) {
    std::unique_lock guard(lock_);
    if (wait && taken_ == walked_ && !walk_done_ && !stopping()) {
        idle_.fetch_add(1, std::memory_order_relaxed);
        while (taken_ == walked_ && !walk_done_ && !stopping()) {
            work_.wait(guard);
            if (woken_ > 0) --woken_;  // this wake-up, whoever took the files meanwhile
        }
        idle_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (taken_ == walked_ || stopping()) return false;
    // An equal share for every thread, but no fewer than kShare files
    // (or all there are): a thread that takes one cheap file at a time
    // spends more on the lock and on waking than on the file.
    const size_t waiting = walked_ - taken_;
    const size_t most = backend_.imports_here() ? kBatch : kBatchElsewhere;
    const size_t n = std::clamp<size_t>(std::max(waiting / threads_, std::min(waiting, kShare)), 1, most);
    batch.first = taken_;
    batch.files.clear();
    for (size_t i = 0; i < n; ++i) batch.files.push_back(std::move(slot(taken_ + i).entry));
    taken_ += n;
    return true;
}

}  // namespace metahost
