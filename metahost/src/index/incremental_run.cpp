#include "index/incremental_run.h"

#include <time.h>

#include <algorithm>
#include <atomic>

#include "index/index_writer.h"
#include "index/stored_line.h"
#include "index/root_check.h"
#include "output/progress.h"
#include "base/time_text.h"

namespace metahost::index {

namespace {

// The run decides from the stored files as they are when it starts which
// are gone; a file stored since by another writer (a watch) changed after
// that, so its change time is this moment or later. Read from the coarse
// clock, the one file times are taken from, so that no later change time is
// earlier than it.
RemovalGuard removal_guard_from_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return RemovalGuard{static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec};
}

// The walk leaves out the database wherever it meets it in a directory; a
// companion is known by its name, and a root (which the walk takes as
// named) may be the database itself.
bool own_file(const OwnFiles* own, const std::vector<std::string>& roots, const std::string& path) {
    if (own == nullptr) return false;
    if (own->named_as_own(path)) return true;
    return std::find(roots.begin(), roots.end(), path) != roots.end() && own->is_database(path);
}

}  // namespace

IncrementalTotals run_incremental(IndexStore& store, const Registry& registry, ImporterChoice& choice,
                                  ImportBackend& backend, const ImporterIdentities& identities,
                                  const std::vector<std::string>& given, size_t jobs, bool prune,
                                  const IncrementalHooks& hooks) {
    IncrementalTotals totals;
    std::vector<std::string> roots;
    for (const std::string& root : given) {
        if (std::optional<std::string> problem = root_problem(store, root, prune)) {
            totals.refused.push_back(std::move(*problem));
        } else {
            roots.push_back(root);
        }
    }
    IndexWriter writer(store, removal_guard_from_now());
    TreeMerge merge(store, writer, identities, roots, hooks.kept);
    std::atomic<uint64_t> stored{0};
    RunCallbacks callbacks;
    // The stamp the merge took goes with the file to its outcome.
    callbacks.admit = [&](WalkEntry& entry) {
        FileStamp stamp;
        if (own_file(hooks.own_files, roots, entry.path)) return false;
        if (writer.failed() || !merge.admit(entry, stamp)) return false;
        entry.stat = entry_stat_of(stamp);
        return true;
    };
    callbacks.on_result = [&](const WalkEntry& entry, const FileResult& result) {
        Outcome o{result, stamp_of(*entry.stat), identities.of(result)};
        o.result.stat = o.stamp.file_stat();
        o.fields = stored_fields(o.result, o.stamp.file_stat());
        if (hooks.stored) hooks.stored(o.result);
        writer.store(std::move(o));
        stored.fetch_add(1, std::memory_order_relaxed);
    };
    callbacks.progress = hooks.progress;
    RunOptions run;
    run.jobs = jobs;
    run.walk.excludes = hooks.excludes;
    if (hooks.own_files != nullptr) run.walk.exclude = hooks.own_files->database();
    run.walk.one_file_system = hooks.one_file_system;
    run.stop = hooks.stop;
    totals.run = run_imports(roots, registry, choice, backend, run, callbacks);
    totals.stopped = hooks.stop != nullptr && hooks.stop->requested() && totals.run.cut_short;
    if (!totals.stopped) merge.finish();  // else the walk did not reach what is left
    totals.failure = writer.finish();
    if (!totals.failure) {
        try {
            store.finish_run();
        } catch (const IndexError& e) {
            totals.failure = e.what();
        }
    }
    if (!totals.failure) totals.failure = merge.failure();
    totals.merge = merge.counts();
    totals.removed = writer.removed();
    totals.stored = stored.load();
    if (hooks.record_roots && !totals.failure && totals.merge.unseen == 0 && totals.run.host_failures.empty() &&
        !totals.stopped) {
        try {
            store.record_complete_run(roots, now_ns());
        } catch (const IndexError& e) {
            totals.failure = e.what();
        }
    }
    return totals;
}

std::string stopped_text(uint64_t stored) {
    return std::to_string(stored) + (stored == 1 ? " file" : " files") +
           " stored; run the same command again to finish";
}

std::string counts_text(const IncrementalTotals& totals) {
    const MergeCounts& c = totals.merge;
    return std::to_string(c.fresh) + " new, " + std::to_string(c.changed) + " changed, " +
           std::to_string(c.unchanged) + " unchanged, " + std::to_string(totals.removed) + " removed" +
           (c.kept != 0 ? ", " + std::to_string(c.kept) + " kept" : "");
}

}  // namespace metahost::index

namespace metahost::index {

std::string kept_text(const std::string& path, const std::string& reason, uint64_t kept) {
    const std::string what = path + ": cannot be read now (" + reason + ")";
    if (kept == 0) return what + "; nothing stored for it";
    return what + "; " + std::to_string(kept) + (kept == 1 ? " stored file kept" : " stored files kept") +
           " as they were";
}

std::string index_summary(const IncrementalTotals& totals, double seconds) {
    const MergeCounts& c = totals.merge;
    const uint64_t walked = c.fresh + c.changed + c.unchanged;
    const std::string outcomes = outcome_counts(totals.run);
    return std::to_string(walked) + (walked == 1 ? " file" : " files") + seconds_taken(seconds) + ": " +
           counts_text(totals) + (outcomes.empty() ? "" : "; " + outcomes) + skipped_text(totals.run);
}

}  // namespace metahost::index
