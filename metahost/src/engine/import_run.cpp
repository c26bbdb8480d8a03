#include "engine/import_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace metahost {

ImportRun::ImportRun(const std::vector<std::string>& roots, const Registry& registry, ImporterChoice& choice,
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

RunTotals ImportRun::run() {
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
    wait_until_written();
    if (walker.joinable()) walker.join();  // the walk starts the import threads; they are all known now
    join_or_leave();
    return finish();
}

// On the calling thread, until every file is written or the run stops: the
// progress, every tenth of a second.
void ImportRun::wait_until_written() {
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

RunTotals ImportRun::finish() {
    if (options_.stop != nullptr) options_.stop->forget(stop_wake_);
    if (stopping()) write_finished();
    if (callbacks_.progress) callbacks_.progress(written_count_, written_count_);
    RunTotals totals = totals_;
    totals.files = written_count_;
    totals.skipped = skipped_;
    std::lock_guard guard(lock_);
    totals.cut_short = walk_cut_ || written_count_ != walked_;
    return totals;
}

void ImportRun::host_failed(const std::string& what) noexcept {
    std::lock_guard guard(lock_);
    try {
        totals_.host_failures.push_back(what);
    } catch (...) {
    }
}

void ImportRun::wake_all() {
    std::lock_guard guard(lock_);
    work_.notify_all();
    space_.notify_all();
    finished_.notify_all();
}

bool one_file_named(const std::vector<std::string>& roots) {
    struct stat st{};
    return roots.size() == 1 && (::stat(roots[0].c_str(), &st) != 0 || !S_ISDIR(st.st_mode));
}

RunTotals run_imports(const std::vector<std::string>& roots, const Registry& registry, ImporterChoice& choice,
                      ImportBackend& backend, const RunOptions& options, const RunCallbacks& callbacks) {
    auto run = std::make_unique<ImportRun>(roots, registry, choice, backend, options, callbacks);
    RunTotals totals = run->run();
    // Threads left in importer calls still refer to the run: it stays, for
    // the little while until the process ends.
    if (totals.abandoned_calls > 0) static_cast<void>(run.release());
    return totals;
}

}  // namespace metahost
