#include "runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "content_type.h"
#include "memory_budget.h"
#include "plugin_call.h"

namespace metahost {

namespace {

bool unreadable(FileResult& result, std::string detail) {
    result.status = Status::Unreadable;
    result.detail = std::move(detail);
    return false;
}

}  // namespace

bool prepare_file(const WalkEntry& entry, const Registry& registry, ImporterChoice& choice, const RunOptions& options,
                  FileResult& result, std::vector<size_t>& candidates) {
    result.path = entry.path;
    if (!entry.file) return unreadable(result, entry.detail);
    // The file is opened here only when its bytes are needed for its type.
    // Otherwise an importer reads it itself (and a file it cannot read is
    // told from a decline afterwards), or, when no importer serves its type,
    // whether it can be read is checked without opening it.
    std::optional<std::string> type = options.forced_type;
    bool opened = false;
    if (!type && !options.forced_importer) {
        FileType detected = detect_content_type(entry.path);
        if (!detected.problem.empty()) return unreadable(result, std::move(detected.problem));
        type = std::move(detected.content_type);
        opened = detected.opened;
    }
    if (options.forced_importer) {
        const auto& importer = registry.importers.at(*options.forced_importer);
        result.content_type = type.value_or(importer.content_types.front());
        candidates = {*options.forced_importer};
        return true;
    }
    result.content_type = std::move(type);
    candidates = choice.candidates(*result.content_type);
    if (candidates.empty()) {
        if (std::string problem = opened ? "" : access_problem(entry.path); !problem.empty()) {
            return unreadable(result, std::move(problem));
        }
        result.status = Status::Unsupported;
        return false;
    }
    return true;
}

void confirm_declined(FileResult& result) {
    if (result.status != Status::Declined) return;
    // The importer may have declined a file it could not open: one that was
    // swapped for a FIFO or made unreadable since the walk.
    Sniff now = sniff_file(result.path, false);
    if (now.readable) return;
    result.status = Status::Unreadable;
    result.detail = std::move(now.detail);
}

namespace {

// Files a thread takes at a time, at most; fewer when little is waiting, so
// that a short run still spreads over the threads.
constexpr size_t kBatch = 16;
// Entries the walk gathers before handing them over, unless a thread is idle.
constexpr size_t kWalkBatch = 64;

// The files between the walk and the output, in walk order: a ring of
// `window` slots. Sequence numbers below `written` are gone, those below
// `taken` are with the import threads (or done), those below `walked` wait
// for a thread. There is no writer thread: the import thread that completes
// the oldest files writes every result that is ready in order, while the
// others go on importing; so no thread wakes another per file.
class Run {
public:
    Run(const std::vector<std::string>& roots, const Registry& registry, ImporterChoice& choice,
        ImportBackend& backend, const RunOptions& options, const RunCallbacks& callbacks)
        : roots_(roots),
          registry_(registry),
          choice_(choice),
          backend_(backend),
          options_(options),
          callbacks_(callbacks),
          threads_(std::max<size_t>(1, options.jobs)),
          alone_(one_file_named(roots)),
          slots_(alone_ ? 1
                 : options.window != 0 ? options.window
                                       : std::clamp<size_t>(threads_ * 256, 4096, 65536)) {}

    RunTotals run() {
        if (options_.stop != nullptr) stop_wake_ = options_.stop->on_request([this] { wake_all(); });
        std::optional<CountedFileReads> counted;
        if (budget_.limit() != 0 && backend_.imports_here()) counted.emplace(budget_);
        if (alone_) {
            guarded([this] {
                walk();
                work(0);
            });
            return finish();
        }
        std::thread walker([this] { guarded([this] { walk(); }); });
        {
            std::unique_lock guard(lock_);
            auto over = [&] { return (walk_done_ && written_ == walked_) || stopping(); };
            while (!over()) {
                if (!callbacks_.progress) {
                    finished_.wait(guard, over);
                } else if (!finished_.wait_for(guard, std::chrono::milliseconds(100), over)) {
                    const size_t done = done_;
                    const auto total = walk_done_ ? std::optional<size_t>(walked_) : std::nullopt;
                    guard.unlock();
                    callbacks_.progress(done, total);
                    guard.lock();
                }
            }
        }
        walker.join();  // the walk starts the import threads; they are all known now
        for (auto& t : pool_) t.join();
        return finish();
    }

private:
    RunTotals finish() {
        if (options_.stop != nullptr) options_.stop->forget(stop_wake_);
        if (stopping()) write_finished();
        if (callbacks_.progress) callbacks_.progress(written_count_, written_count_);
        RunTotals totals = totals_;
        totals.files = written_count_;
        return totals;
    }

    // A single path that is not a directory: the walk and the import run on
    // the calling thread, and no thread is started for one file.
    struct Slot {
        WalkEntry entry;
        std::string output;
        Status status = Status::Unsupported;
        bool ready = false;
        bool dropped = false;  // not finished when the run was stopped: not written
    };

    struct Outcome {
        Status status;
        bool dropped;
        std::string output;
    };

    bool stopping() const { return abandoned_ || (options_.stop != nullptr && options_.stop->requested()); }

    // Runs a thread's body. Should anything escape it, the run stops as if
    // asked to, rather than wait for that thread's files, and says why.
    template <typename Body>
    void guarded(const Body& body) noexcept {
        try {
            body();
        } catch (...) {
            host_failed("the run was stopped: " + describe_current_exception().reason);
            abandoned_ = true;
            wake_all();
        }
    }

    void host_failed(const std::string& what) noexcept {
        std::lock_guard guard(lock_);
        try {
            totals_.host_failures.push_back(what);
        } catch (...) {
        }
    }

    void wake_all() {
        std::lock_guard guard(lock_);
        work_.notify_all();
        space_.notify_all();
        finished_.notify_all();
    }

    Slot& slot(size_t seq) { return slots_[seq % slots_.size()]; }
    size_t space() const { return slots_.size() - (walked_ - written_); }

    void walk() {
        std::vector<WalkEntry> pending;
        pending.reserve(kWalkBatch);
        WalkOptions walk_options = options_.walk;
        walk_options.stopped = [this] { return stopping(); };
        walk_paths(roots_, walk_options, [&](WalkEntry&& e) {
            if (callbacks_.admit && !callbacks_.admit(e)) return;
            pending.push_back(std::move(e));
            if (pending.size() >= kWalkBatch || idle_.load(std::memory_order_relaxed) > 0) hand_over(pending);
        });
        hand_over(pending);
        std::lock_guard guard(lock_);
        walk_done_ = true;
        work_.notify_all();
        if (written_ == walked_) finished_.notify_all();
    }

    void hand_over(std::vector<WalkEntry>& pending) {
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
            if (idle_.load(std::memory_order_relaxed) > 0) {
                if (n == 1) {
                    work_.notify_one();
                } else {
                    work_.notify_all();
                }
            }
            guard.unlock();
            // One thread per file handed over, up to the thread count.
            while (!alone_ && pool_.size() < threads_ && pool_.size() < walked_) {
                const size_t number = pool_.size();
                pool_.emplace_back([this, number] { guarded([this, number] { work(number); }); });
            }
        }
        pending.clear();
    }

    void work(size_t number) {
        std::vector<WalkEntry> mine;
        std::vector<FileResult> results;
        std::vector<ImportJob> jobs;
        std::vector<Outcome> outcomes;
        for (;;) {
            size_t first = 0;
            {
                std::unique_lock guard(lock_);
                if (taken_ == walked_ && !walk_done_ && !stopping()) {
                    idle_.fetch_add(1, std::memory_order_relaxed);
                    work_.wait(guard, [&] { return taken_ < walked_ || walk_done_ || stopping(); });
                    idle_.fetch_sub(1, std::memory_order_relaxed);
                }
                if (taken_ == walked_ || stopping()) return;  // the walk is over and every file taken
                const size_t waiting = walked_ - taken_;
                const size_t n = std::clamp<size_t>(waiting / threads_, 1, kBatch);
                first = taken_;
                for (size_t i = 0; i < n; ++i) mine.push_back(std::move(slot(first + i).entry));
                taken_ += n;
            }
            import_all(number, mine, results, jobs);
            for (size_t i = 0, j = 0; i < results.size(); ++i) {
                const bool imported = j < jobs.size() && jobs[j].result == &results[i];
                const bool dropped = imported && !jobs[j].done;
                j += imported ? 1 : 0;
                Outcome o{results[i].status, dropped, {}};
                if (!dropped && callbacks_.format) callbacks_.format(results[i], o.output);
                outcomes.push_back(std::move(o));
            }
            std::unique_lock guard(lock_);
            for (size_t i = 0; i < outcomes.size(); ++i) {
                Slot& s = slot(first + i);
                s.dropped = outcomes[i].dropped;
                s.status = outcomes[i].status;
                s.output = std::move(outcomes[i].output);
                s.ready = true;
            }
            done_ += outcomes.size();
            mine.clear();
            outcomes.clear();
            if (!writing_ && slot(written_).ready) write_ready(guard);
        }
    }

    // Prepares the files, then imports those that need it as one batch.
    void import_all(size_t number, std::vector<WalkEntry>& mine, std::vector<FileResult>& results,
                    std::vector<ImportJob>& jobs) {
        results.assign(mine.size(), FileResult{});
        jobs.clear();
        for (size_t i = 0; i < mine.size(); ++i) {
            std::vector<size_t> candidates;
            if (prepare_file(mine[i], registry_, choice_, options_, results[i], candidates)) {
                jobs.push_back(ImportJob{std::move(candidates), &results[i], false});
            }
        }
        if (jobs.empty()) return;
        try {
            // Imports elsewhere are counted here, a batch at a time: a thread
            // imports its batch one file after another, so the largest file
            // is what it holds at most.
            uint64_t largest = 0;
            if (!backend_.imports_here()) {
                for (const ImportJob& job : jobs) {
                    struct stat st{};
                    if (::stat(job.result->path.c_str(), &st) == 0) {
                        largest = std::max(largest, static_cast<uint64_t>(st.st_size));
                    }
                }
            }
            const Reservation memory(budget_, import_cost(largest));
            backend_.import_batch(number, jobs);
        } catch (...) {
            // What fails in metahost itself costs the files of the batch not yet done.
            const ThrownError e = describe_current_exception();
            host_failed("importing failed in metahost: " + e.name + ": " + e.reason);
            for (ImportJob& job : jobs) {
                if (job.done) continue;
                job.result->status = Status::Error;
                job.result->error_name = "HostFailure";
                job.result->error_reason = "metahost itself failed on this file: " + e.reason;
                job.done = true;
            }
        }
        for (ImportJob& job : jobs) {
            if (job.done) confirm_declined(*job.result);
        }
    }

    // After a stop, with no other thread left: what was finished, in order.
    void write_finished() {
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
    void write_ready(std::unique_lock<std::mutex>& guard) {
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

    const std::vector<std::string>& roots_;
    const Registry& registry_;
    ImporterChoice& choice_;
    ImportBackend& backend_;
    const RunOptions& options_;
    const RunCallbacks& callbacks_;
    const size_t threads_;
    const bool alone_;

    std::mutex lock_;
    std::condition_variable work_;      // files for the import threads, or the walk's end
    std::condition_variable space_;     // room in the window for the walk
    std::condition_variable finished_;  // everything written
    std::vector<Slot> slots_;
    size_t walked_ = 0;
    size_t taken_ = 0;
    size_t written_ = 0;
    size_t done_ = 0;
    size_t written_count_ = 0;  // files written (dropped ones are not)
    size_t walker_needs_ = 0;  // while the walk waits: the room it waits for
    size_t stop_wake_ = 0;
    bool walk_done_ = false;
    bool writing_ = false;            // a thread is writing results
    std::atomic<bool> abandoned_{false};  // a thread failed outside any file: the run stops
    MemoryBudget budget_{options_.memory_budget};
    std::atomic<size_t> idle_{0};     // import threads waiting for files
    std::vector<std::thread> pool_;   // started by the walk's thread, joined by run()
    RunTotals totals_;
};

}  // namespace

bool one_file_named(const std::vector<std::string>& roots) {
    struct stat st{};
    return roots.size() == 1 && (::stat(roots[0].c_str(), &st) != 0 || !S_ISDIR(st.st_mode));
}

RunTotals run_imports(const std::vector<std::string>& roots, const Registry& registry, ImporterChoice& choice,
                      ImportBackend& backend, const RunOptions& options, const RunCallbacks& callbacks) {
    return Run(roots, registry, choice, backend, options, callbacks).run();
}

}  // namespace metahost
