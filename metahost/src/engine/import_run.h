// The state of one import run and the jobs that share it, each in a file of
// its own: the run's threads, its wait and its totals (import_run.cpp), the
// walk's hand-over and the wake-ups (walk_handover.cpp), a thread's batches
// from their first look to their imports (batch_pipeline.cpp), the imports
// of a batch (batch_imports.cpp) and the memory they hold
// (batch_memory.cpp), the imports in this process and a stop that leaves
// them (imports_here.cpp), and the writing in walk order
// (ordered_writing.cpp).
//
// The files between the walk and the output, in walk order: a ring of
// `window` slots. Sequence numbers below `written` are gone, those below
// `taken` are with the import threads (or done), those below `walked` wait
// for a thread. There is no writer thread: the import thread that completes
// the oldest files writes every result that is ready in order, while the
// others go on importing; so no thread wakes another per file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/memory_budget.h"
#include "base/slot_ring.h"
#include "engine/import_batch.h"
#include "engine/importer_calls.h"
#include "engine/runner.h"
#include "plugins/plugin_call.h"
#include "typing/sniffer.h"

namespace metahost {

class ImportRun {
public:
    ImportRun(const std::vector<std::string>& roots, const Registry& registry, ImporterChoice& choice,
              ImportBackend& backend, const RunOptions& options, const RunCallbacks& callbacks);

    RunTotals run();

private:
    using Batch = ImportBatch;

    struct Slot {
        WalkEntry entry;
        std::string output;
        Status status = Status::Unsupported;
        bool ready = false;
        bool dropped = false;  // not finished when the run was stopped: not written
    };

    void wait_until_written();
    RunTotals finish();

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

    void host_failed(const std::string& what) noexcept;
    void wake_all();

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

    // imports_here.cpp
    void join_or_leave();
    void enter_call(size_t number, Batch& b);
    void import_here(size_t number, Batch& b);

    Slot& slot(size_t seq) { return slots_[seq]; }
    size_t space() const { return slots_.size() - (walked_ - written_); }

    // walk_handover.cpp
    void walk();
    void hand_over(std::vector<WalkEntry>& pending);
    void wake_for_waiting();
    bool take(Batch& batch, bool wait);

    // batch_pipeline.cpp
    void work(size_t number);
    static Batch* spare(Batch (&batches)[3], const Batch* last, const Batch* importing);
    static bool worth_holding(const Batch& b);
    void look_at_batch(Sniffer& sniffer, Batch& b);
    Batch* complete(size_t number, Sniffer& sniffer, Batch& b, Batch* importing);
    void finish_batch(Batch& b);

    // batch_imports.cpp
    bool begin_imports(size_t number, Batch& b, Batch*& importing);
    void wait_imports(Batch& b);
    void settle_imports(Batch& b);
    void fail_in_host(std::vector<ImportJob>& jobs);

    // batch_memory.cpp
    void reserve_memory(Batch& b, Batch*& importing);

    // ordered_writing.cpp
    void publish(Batch& b);
    void write_finished();
    void write_ready(std::unique_lock<std::mutex>& guard);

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
    bool walk_cut_ = false;           // the walk ended by a stop, not at its end
    bool writing_ = false;            // a thread is writing results
    std::atomic<bool> abandoned_{false};  // a thread failed outside any file: the run stops
    MemoryBudget budget_{options_.memory_budget};
    std::atomic<size_t> idle_{0};     // import threads waiting for files
    size_t woken_ = 0;                // of those, the ones woken and not yet running
    std::vector<std::thread> pool_;   // started by the walk's thread, joined by run()
    std::vector<char> ended_ = std::vector<char>(threads_, 0);  // by thread number: its body has ended
    std::vector<Batch*> calling_ = std::vector<Batch*>(threads_, nullptr);  // by thread number: the batch of its call
    size_t running_ = 0;              // import threads started and not ended
    ImporterCalls calls_;             // of those, the ones in an importer call in this process
    std::condition_variable parked_;  // an import thread ended or entered a call
    RunTotals totals_;
};

}  // namespace metahost
