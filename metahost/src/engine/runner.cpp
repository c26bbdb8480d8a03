#include "engine/runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "typing/content_type.h"
#include "base/memory_budget.h"
#include "plugins/plugin_call.h"
#include "base/slot_ring.h"
#include "typing/sniffer.h"

namespace metahost {

namespace {

bool unreadable(FileResult& result, std::string detail) {
    result.status = Status::Unreadable;
    result.detail = std::move(detail);
    return false;
}

std::optional<FileStat> stat_of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_stat_of(st);
}

std::optional<FileStat> file_stat_of(const std::optional<EntryStat>& st) {
    if (!st) return std::nullopt;
    return FileStat{st->size, st->mtime_ns};
}

// Whether a file's type is looked up: not with --type or --importer.
bool typed_here(const WalkEntry& entry, const RunOptions& options) {
    return entry.file && !options.forced_type && !options.forced_importer;
}

// The first look at a file: its type from --type or its name (`by_name`, as
// looked up for it), or its first bytes read for a guess
// (`type.guess_pending`). False when the result is already final
// (unreadable). The file is opened here only when its bytes are needed for
// its type.
bool look_at(const WalkEntry& entry, std::optional<std::string> by_name, const RunOptions& options,
             FileResult& result, FileType& type) {
    result.path = entry.path;
    if (!entry.file) return unreadable(result, entry.detail);
    if (typed_here(entry, options)) type = look_at_file(entry.path, std::move(by_name));
    // What is known of the file's size and time so far: from the descriptor
    // opened for its type, else from the walk. An import that reads the file
    // replaces it with what the descriptor it read showed.
    result.stat = type.opened ? type.stat : file_stat_of(entry.stat);
    if (!type.problem.empty()) return unreadable(result, std::move(type.problem));
    return true;
}

// After the import, for the listing that shows them: the file's size and
// time as it was read, else as the walk found it; a file that neither the
// walk nor the host stat'ed (typed by its name, read by no importer or by
// the importer itself) gets a stat of its own.
void settle_stat(const WalkEntry& entry, const RunOptions& options, FileResult& result) {
    if (!options.stat_files) {
        result.stat.reset();
    } else if (!result.stat && entry.file) {
        result.stat = stat_of(entry.path);
    }
}

// Once the type is known (none with --importer alone): the candidates. An
// importer reads the file itself (and a file it cannot read is told from a
// decline afterwards); when no importer serves the type, whether the file
// can be read is checked without opening it, unless it was opened already.
bool choose_importers(const Registry& registry, ImporterChoice& choice, const RunOptions& options, FileType& type,
                      FileResult& result, std::vector<size_t>& candidates) {
    std::optional<std::string> known = options.forced_type;
    if (!known && !options.forced_importer) known = std::move(type.content_type);
    if (options.forced_importer) {
        const auto& importer = registry.importers.at(*options.forced_importer);
        result.content_type = known.value_or(importer.content_types.front());
        candidates = {*options.forced_importer};
        return true;
    }
    result.content_type = std::move(known);
    candidates = choice.candidates(*result.content_type);
    if (candidates.empty()) {
        if (std::string problem = type.opened ? "" : access_problem(result.path); !problem.empty()) {
            return unreadable(result, std::move(problem));
        }
        result.status = Status::Unsupported;
        return false;
    }
    return true;
}

}  // namespace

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
// The same when the imports run elsewhere: each batch costs messages and
// wake-ups between the thread, the workers' drivers and the workers.
constexpr size_t kBatchElsewhere = 64;
// Files a thread takes at least, when that many are waiting.
constexpr size_t kShare = 4;
// How long a stop waits for importer calls in this process to return, before
// it leaves them behind: a slow file is still finished, a hung one does not
// hold the stop back.
constexpr auto kStopGrace = std::chrono::seconds(5);
// Entries the walk gathers before handing them over, unless a thread is idle
// when the walk is about to wait on the file system.
constexpr size_t kWalkBatch = 64;

// Runs `f` when it goes out of scope, however that happens.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { f_(); }

private:
    F f_;
};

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
          // Room for a thousand files a thread: the results wait for the
          // oldest file, which a thread may hold for a while (its helper
          // starting, a slow import) as the others go on.
          slots_(alone_ ? 1
                 : options.window != 0 ? options.window
                                       : std::clamp<size_t>(threads_ * 1024, 4096, 65536)) {}

    RunTotals run() {
        if (options_.stop != nullptr) stop_wake_ = options_.stop->on_request([this] { wake_all(); });
        std::optional<CountedFileReads> counted;
        if (budget_.limit() != 0 && backend_.imports_here()) counted.emplace(budget_);
        // A file named alone is imported on the calling thread, unless a stop
        // must be honoured while an importer in this process may never return.
        if (alone_ && !(options_.stop != nullptr && backend_.imports_here())) {
            guarded([this] {
                walk();
                work(0);
            });
            return finish();
        }
        std::thread walker;
        if (alone_) {
            start_thread(0, [this] {
                walk();
                work(0);
            });
        } else {
            walker = std::thread([this] { guarded([this] { walk(); }); });
        }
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
        if (walker.joinable()) walker.join();  // the walk starts the import threads; they are all known now
        join_or_leave();
        return finish();
    }

private:
    RunTotals finish() {
        if (options_.stop != nullptr) options_.stop->forget(stop_wake_);
        if (stopping()) write_finished();
        if (callbacks_.progress) callbacks_.progress(written_count_, written_count_);
        RunTotals totals = totals_;
        totals.files = written_count_;
        totals.skipped = skipped_;
        return totals;
    }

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

    struct Batch;

    // Starts import thread `number` on `body`; it says when it ends.
    template <typename Body>
    void start_thread(size_t number, Body body) {
        {
            std::lock_guard guard(lock_);
            ++running_;
        }
        pool_.emplace_back([this, number, body] {
            guarded(body);
            std::lock_guard guard(lock_);
            ended_[number] = 1;
            --running_;
            parked_.notify_all();
        });
    }

    // After a stop, imports in this process are waited for a while only:
    // once every import thread has ended or is in an importer's call, and
    // kStopGrace has passed, those in a call are left to it (and stay out of
    // the run should the call return).
    void join_or_leave() {
        std::vector<char> leave(pool_.size(), 0);
        if (stopping() && backend_.imports_here()) {
            std::unique_lock guard(lock_);
            parked_.wait_for(guard, kStopGrace, [&] { return running_ == 0; });
            // The gate closes on a count of calls that every running thread
            // is in: a call that returned meanwhile changed the count, and
            // its thread is waited for again.
            size_t calls = 0;
            parked_.wait(guard, [&] {
                calls = calls_.load();
                return running_ == calls && (calls == 0 || calls_.compare_exchange_strong(calls, calls | kGateClosed));
            });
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

    // Calls are counted without the run's lock, which every file would
    // otherwise take twice: only a stop waits on the count, and it is told
    // under the lock, so that its wait cannot miss the call.
    void enter_call(size_t number, Batch& b) {
        calling_[number] = &b;
        calls_.fetch_add(1);
        if (stopping()) {
            std::lock_guard guard(lock_);
            parked_.notify_all();
        }
    }

    // A call that returns after its thread was left behind goes no further:
    // the run it belonged to is over.
    void leave_call() {
        size_t calls = calls_.load();
        do {
            if ((calls & kGateClosed) != 0) {
                for (;;) ::pause();
            }
        } while (!calls_.compare_exchange_weak(calls, calls - 1));
    }

    Slot& slot(size_t seq) { return slots_[seq]; }
    size_t space() const { return slots_.size() - (walked_ - written_); }

    void walk() {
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
    void wake_for_waiting() {
        const size_t idle = idle_.load(std::memory_order_relaxed);
        const size_t shares = (walked_ - taken_ + kShare - 1) / kShare;
        for (; woken_ < std::min(idle, shares); ++woken_) work_.notify_one();
    }

    // One batch of a thread's files, from their first look to their results.
    struct Batch {
        size_t first = 0;  // the sequence number of its first file
        std::vector<WalkEntry> files;
        std::vector<const std::string*> named;  // the paths whose type is looked up
        std::vector<FileResult> results;
        std::vector<FileType> types;
        std::vector<char> open;  // neither final nor ready to import yet
        std::vector<std::vector<size_t>> candidates;
        SniffBatch guesses;
        std::vector<size_t> guessed;  // the file of each guess
        std::vector<ImportJob> jobs;
        std::vector<Outcome> outcomes;
        std::unique_ptr<PendingImports> pending;  // imports begun elsewhere
        std::optional<Reservation> memory;        // held while they run
    };

    // A thread may keep three batches in flight: it takes and reads the next
    // while the helper guesses the types of the last and, when the imports
    // run elsewhere, while the one before is imported; it begins a batch's
    // imports before it waits for the one before, so that the workers always
    // have its files. With none waiting, it completes its batches before it
    // waits for more.
    void work(size_t number) {
        // With several threads, each thread's helper guesses its files; a lone
        // thread shares the guessing with its helper.
        Sniffer sniffer({.use_helper = !alone_, .balance = threads_ == 1});
        Batch batches[3];
        Batch* last = nullptr;       // looked at, its guesses pending
        Batch* importing = nullptr;  // its imports begun, its results not yet published
        // Whatever ends the thread, no import still writes into its batches.
        const ScopeExit waited([&] {
            if (importing != nullptr && importing->pending) backend_.wait_batch(std::move(importing->pending));
        });
        for (;;) {
            Batch* next = spare(batches, last, importing);
            if (!take(*next, last == nullptr && importing == nullptr)) {
                if (last != nullptr) {
                    importing = complete(number, sniffer, *last, importing);
                    last = nullptr;
                } else if (importing != nullptr) {
                    finish_batch(*importing);
                    importing = nullptr;
                } else {
                    return;  // the walk is over and every file taken
                }
                continue;
            }
            look_at_batch(sniffer, *next);
            if (last != nullptr) importing = complete(number, sniffer, *last, importing);
            last = worth_holding(*next) ? next : nullptr;
            if (last == nullptr) importing = complete(number, sniffer, *next, importing);
        }
    }

    static Batch* spare(Batch (&batches)[3], const Batch* last, const Batch* importing) {
        for (Batch& b : batches) {
            if (&b != last && &b != importing) return &b;
        }
        return nullptr;  // not reached: at most two are held
    }

    // Whether the thread takes more files before it completes the batch:
    // when the helper has its guesses and none of its files is known to need
    // an importer, so that no file waits behind an import of this batch.
    static bool worth_holding(const Batch& b) {
        if (b.guesses.sent == 0) return false;
        for (size_t i = 0; i < b.files.size(); ++i) {
            if (b.open[i] && !b.types[i].guess_pending) return false;
        }
        return true;
    }

    // Takes the next files; false when there are none: the run is over, or
    // (unless `wait`) none are waiting now.
    bool take(Batch& batch, bool wait) {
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

    // Types the batch's files by --type or their names, reads the first
    // bytes of those whose name leaves it open and hands them to the sniffer.
    void look_at_batch(Sniffer& sniffer, Batch& b) {
        const size_t n = b.files.size();
        b.results.resize(n);
        for (FileResult& r : b.results) r.reset();
        b.types.assign(n, FileType{});
        b.open.assign(n, 0);
        b.candidates.assign(n, {});
        b.guesses.files.clear();
        b.guessed.clear();
        b.named.clear();
        for (const WalkEntry& e : b.files) {
            if (typed_here(e, options_)) b.named.push_back(&e.path);
        }
        std::vector<std::optional<std::string>> by_name = content_types_from_names(b.named);
        for (size_t i = 0, k = 0; i < n; ++i) {
            std::optional<std::string> named;
            if (typed_here(b.files[i], options_)) named = std::move(by_name[k++]);
            b.open[i] = look_at(b.files[i], std::move(named), options_, b.results[i], b.types[i]);
            if (b.open[i] && b.types[i].guess_pending) {
                b.guesses.files.push_back({b.results[i].path, b.types[i].head, {}});
                b.guessed.push_back(i);
            }
        }
        sniffer.begin(b.guesses);
        for (size_t i = 0; i < n; ++i) {
            if (b.open[i] && !b.types[i].guess_pending) {
                b.open[i] = choose_importers(registry_, choice_, options_, b.types[i], b.results[i], b.candidates[i]);
            }
        }
    }

    // The batch's guessed types and its imports; then `importing`, the batch
    // begun before, is finished. Answers the batch when its imports run on
    // elsewhere, else publishes it and answers null.
    Batch* complete(size_t number, Sniffer& sniffer, Batch& b, Batch* importing) {
        sniffer.finish(b.guesses);
        for (size_t k = 0; k < b.guessed.size(); ++k) {
            const size_t i = b.guessed[k];
            b.types[i].content_type = std::move(b.guesses.files[k].content_type);
            b.open[i] = choose_importers(registry_, choice_, options_, b.types[i], b.results[i], b.candidates[i]);
        }
        b.jobs.clear();
        for (size_t i = 0; i < b.files.size(); ++i) {
            if (b.open[i]) b.jobs.push_back(ImportJob{std::move(b.candidates[i]), &b.results[i], false});
        }
        const bool begun = begin_imports(number, b, importing);
        if (importing != nullptr) finish_batch(*importing);
        if (begun) return &b;
        finish_batch(b);
        return nullptr;
    }

    // The batch's imports done: its results for the output.
    void finish_batch(Batch& b) {
        if (b.pending) wait_imports(b);
        publish(b);
    }

    void publish(Batch& b) {
        b.outcomes.clear();
        for (size_t i = 0, j = 0; i < b.results.size(); ++i) {
            const bool imported = j < b.jobs.size() && b.jobs[j].result == &b.results[i];
            const bool dropped = imported && !b.jobs[j].done;
            j += imported ? 1 : 0;
            // A dropped file's result may still be in an importer's hands.
            Outcome o{dropped ? Status::Unsupported : b.results[i].status, dropped, {}};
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

    // The size of the batch's largest file, from what is known of each file
    // or, for the others, from a stat now (which the result keeps).
    static uint64_t largest_file(const std::vector<ImportJob>& jobs) {
        uint64_t largest = 0;
        for (const ImportJob& job : jobs) {
            FileResult& r = *job.result;
            if (!r.stat) r.stat = stat_of(r.path);
            if (r.stat) largest = std::max(largest, static_cast<uint64_t>(r.stat->size));
        }
        return largest;
    }

    // Imports the files that need it as one batch, here or begun elsewhere
    // (true: wait_imports() finishes it); after a stop none starts. The batch
    // begun before, `importing`, is finished first when the memory for this
    // one must be waited for, so that no thread waits holding memory.
    bool begin_imports(size_t number, Batch& b, Batch*& importing) {
        std::vector<ImportJob>& jobs = b.jobs;
        if (jobs.empty() || stopping()) return false;
        if (backend_.imports_here()) {
            import_here(number, b);
            return false;
        }
        try {
            // Imports here are counted file by file as importers take the
            // files' bytes (CountedFileReads); those elsewhere a batch at a
            // time: a thread's batch is imported one file after another, so
            // the largest file is what it holds at most.
            const uint64_t cost = budget_.limit() != 0 ? import_cost(largest_file(jobs)) : 0;
            if (!budget_.try_reserve(cost)) {
                if (importing != nullptr) finish_batch(*importing);
                importing = nullptr;
                budget_.reserve(cost);
            }
            b.memory.emplace(budget_, cost, std::adopt_lock);
            b.pending = backend_.begin_batch(number, jobs);
            if (b.pending) return true;
        } catch (...) {
            fail_in_host(jobs);
        }
        settle_imports(b);
        return false;
    }

    void wait_imports(Batch& b) {
        try {
            backend_.wait_batch(std::move(b.pending));
        } catch (...) {
            fail_in_host(b.jobs);
        }
        settle_imports(b);
    }

    void settle_imports(Batch& b) {
        b.pending.reset();
        b.memory.reset();
        for (ImportJob& job : b.jobs) {
            if (job.done) confirm_declined(*job.result);
        }
    }

    // In this process, one file after another: a stop is honoured between
    // files, and a call that never returns does not hold back the files
    // finished before it (see join_or_leave).
    void import_here(size_t number, Batch& b) {
        for (ImportJob& job : b.jobs) {
            if (stopping()) return;
            std::exception_ptr failed;
            enter_call(number, b);
            try {
                backend_.import(number, job.candidates, *job.result);
            } catch (...) {
                failed = std::current_exception();
            }
            leave_call();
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

    // What fails in metahost itself costs the files of the batch not yet done.
    void fail_in_host(std::vector<ImportJob>& jobs) {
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
    SlotRing<Slot> slots_;
    size_t walked_ = 0;
    size_t taken_ = 0;
    size_t written_ = 0;
    size_t done_ = 0;
    size_t written_count_ = 0;  // files written (dropped ones are not)
    size_t skipped_ = 0;        // the walk's own: read once it has ended
    size_t walker_needs_ = 0;  // while the walk waits: the room it waits for
    size_t stop_wake_ = 0;
    bool walk_done_ = false;
    bool writing_ = false;            // a thread is writing results
    std::atomic<bool> abandoned_{false};  // a thread failed outside any file: the run stops
    MemoryBudget budget_{options_.memory_budget};
    std::atomic<size_t> idle_{0};     // import threads waiting for files
    size_t woken_ = 0;                // of those, the ones woken and not yet running
    std::vector<std::thread> pool_;   // started by the walk's thread, joined by run()
    std::vector<char> ended_ = std::vector<char>(threads_, 0);  // by thread number: its body has ended
    std::vector<Batch*> calling_ = std::vector<Batch*>(threads_, nullptr);  // by thread number: the batch of its call
    size_t running_ = 0;              // import threads started and not ended
    // Of those, the ones in an importer call in this process, and
    // kGateClosed once a stop has left them behind.
    static constexpr size_t kGateClosed = size_t{1} << (sizeof(size_t) * 8 - 1);
    std::atomic<size_t> calls_{0};
    std::condition_variable parked_;  // an import thread ended or entered a call
    RunTotals totals_;
};

}  // namespace

bool one_file_named(const std::vector<std::string>& roots) {
    struct stat st{};
    return roots.size() == 1 && (::stat(roots[0].c_str(), &st) != 0 || !S_ISDIR(st.st_mode));
}

RunTotals run_imports(const std::vector<std::string>& roots, const Registry& registry, ImporterChoice& choice,
                      ImportBackend& backend, const RunOptions& options, const RunCallbacks& callbacks) {
    auto run = std::make_unique<Run>(roots, registry, choice, backend, options, callbacks);
    RunTotals totals = run->run();
    // Threads left in importer calls still refer to the run: it stays, for
    // the little while until the process ends.
    if (totals.abandoned_calls > 0) static_cast<void>(run.release());
    return totals;
}

}  // namespace metahost
