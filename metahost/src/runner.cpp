#include "runner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "content_type.h"

namespace metahost {

bool prepare_file(const WalkEntry& entry, const Registry& registry, ImporterChoice& choice, const RunOptions& options,
                  FileResult& result, std::vector<size_t>& candidates) {
    result.path = entry.path;
    if (!entry.file) {
        result.status = Status::Unreadable;
        result.detail = entry.detail;
        return false;
    }
    const bool detect = !options.forced_type && !options.forced_importer;
    const Sniff sniff = sniff_file(entry.path, detect);
    if (!sniff.readable) {
        result.status = Status::Unreadable;
        result.detail = sniff.detail;
        return false;
    }
    if (options.forced_importer) {
        const auto& importer = registry.importers.at(*options.forced_importer);
        result.content_type = options.forced_type.value_or(importer.content_types.front());
        candidates = {*options.forced_importer};
        return true;
    }
    result.content_type = options.forced_type.value_or(sniff.content_type);
    candidates = choice.candidates(*result.content_type);
    if (candidates.empty()) {
        result.status = Status::Unsupported;
        return false;
    }
    return true;
}

RunTotals run_imports(const std::vector<WalkEntry>& entries, const Registry& registry, ImporterChoice& choice,
                      ImportBackend& backend, const RunOptions& options, const RunCallbacks& callbacks) {
    const size_t total = entries.size();
    std::vector<std::optional<FileResult>> results(total);
    std::mutex lock;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    size_t done = 0;

    auto work = [&](size_t slot) {
        for (size_t i = next++; i < total; i = next++) {
            FileResult result;
            std::vector<size_t> candidates;
            if (prepare_file(entries[i], registry, choice, options, result, candidates)) {
                backend.import(slot, candidates, result);
            }
            std::lock_guard guard(lock);
            results[i] = std::move(result);
            ++done;
            ready.notify_one();
        }
    };

    const size_t threads = std::max<size_t>(1, std::min(options.jobs, total));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads && total > 0; ++t) pool.emplace_back(work, t);

    RunTotals totals;
    totals.files = total;
    for (size_t i = 0; i < total; ++i) {
        std::unique_lock guard(lock);
        while (!results[i]) {
            if (ready.wait_for(guard, std::chrono::milliseconds(100)) == std::cv_status::timeout && callbacks.progress) {
                const size_t d = done;
                guard.unlock();
                callbacks.progress(d, total);
                guard.lock();
            }
        }
        FileResult result = std::move(*results[i]);
        results[i].reset();
        const size_t d = done;
        guard.unlock();
        totals.counts[static_cast<size_t>(result.status)] += 1;
        if (callbacks.write) callbacks.write(result);
        if (callbacks.progress) callbacks.progress(d, total);
    }
    for (auto& t : pool) t.join();
    return totals;
}

}  // namespace metahost
