// metahost index: walk the paths, import what changed since the last run,
// store every outcome, and remove what is gone. And index --check.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "diagnostics.h"
#include "importer_choice.h"
#include "in_process.h"
#include "index/index_commands.h"
#include "index/index_location.h"
#include "index/sqlite_store.h"
#include "index/tree_merge.h"
#include "isolated.h"
#include "progress.h"
#include "runner.h"

namespace metahost::index {

namespace {

// The stamps the walk took, until the file's outcome is stored. Bounded by
// the run's window.
class Stamps {
public:
    // Called from the admit callback, while take() runs from the format callback as outcomes come
    // in; the lock lets these be different threads. A second stamp for the same path replaces the
    // first.
    void put(const std::string& path, const FileStamp& stamp) {
        std::lock_guard guard(lock_);
        stamps_[path] = stamp;
    }
    // Hands the stamp over once and drops the entry, so the map holds only files admitted but not
    // yet finished. A path with no entry gives a default stamp, all fields zero.
    FileStamp take(const std::string& path) {
        std::lock_guard guard(lock_);
        const auto it = stamps_.find(path);
        if (it == stamps_.end()) return {};
        const FileStamp s = it->second;
        stamps_.erase(it);
        return s;
    }

private:
    std::mutex lock_;
    std::unordered_map<std::string, FileStamp> stamps_;
};

// The removed count is passed in separately because the writer counts it from the store's answers,
// whereas the merge counts the other three.
std::string with_counts(const MergeCounts& c, uint64_t removed) {
    return std::to_string(c.fresh) + " new, " + std::to_string(c.changed) + " changed, " + std::to_string(c.unchanged) +
           " unchanged, " + std::to_string(removed) + " removed";
}

}  // namespace

int index_command(const CommonOptions& common, const IndexOptions& options, const InstallLayout& layout, FILE*) {
    const auto start = std::chrono::steady_clock::now();
    Diagnostics diagnostics;
    std::unique_ptr<IndexStore> store;
    std::vector<std::string> roots;
    try {
        // Roots are made absolute first because the index stores absolute paths and disjoint_roots
        // compares them as such.
        for (const auto& p : options.paths) roots.push_back(absolute_path(p));
        roots = disjoint_roots(roots);
        const std::string file = index_location(options.db);
        make_index_directory(file);
        store = open_sqlite_store(file, Access::ReadWrite);
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
    const Registry registry = discover_for(common, layout, diagnostics);
    std::unique_ptr<ImportBackend> backend;
    if (options.in_process) {
        backend = std::make_unique<InProcessBackend>(registry, diagnostics);
    } else {
        // A jobs setting of 0 becomes 1 here, so the isolated backend is asked for at least one.
        backend = std::make_unique<IsolatedBackend>(registry, diagnostics, layout.executable,
                                                    std::max<size_t>(1, options.jobs), options.timeout, common.quiet);
    }
    ImporterChoice choice(registry.importers);
    const ImporterIdentities identities(registry);
    Progress progress(!common.quiet && ::isatty(STDERR_FILENO) != 0, diagnostics);

    // Declared after the store and before the merge, which keep to this order on purpose: the
    // writer's thread uses the store until it is joined, and the merge refers to the writer.
    IndexWriter writer(*store);
    TreeMerge merge(*store, writer, identities, roots);
    Stamps stamps;
    RunCallbacks callbacks;
    callbacks.admit = [&](const WalkEntry& entry) {
        FileStamp stamp;
        // Once the writer has failed no further file is admitted and the merge isn't asked, since
        // nothing more could be stored.
        if (writer.failed() || !merge.admit(entry, stamp)) return false;
        // The stamp dates from before the file is read, so a file that changes during its import
        // no longer matches what was stored and is imported again by the next run.
        stamps.put(entry.path, stamp);
        return true;
    };
    // Produces no output text; the outcome goes to the writer instead. The writer's store() blocks
    // while four batches are waiting, which holds the importing threads to the pace of the
    // database.
    callbacks.format = [&](const FileResult& result, std::string&) {
        Outcome o{result, stamps.take(result.path), identities.of(result)};
        writer.store(std::move(o));
    };
    if (progress.enabled()) {
        callbacks.progress = [&](size_t done, std::optional<size_t> total) { progress.update(done, total); };
    }
    RunOptions run;
    run.jobs = options.jobs;
    const RunTotals totals = run_imports(roots, registry, choice, *backend, run, callbacks);
    // Must come before writer.finish(): from then on the writer ignores removals handed to it, and
    // files that are gone would stay in the index.
    merge.finish();
    progress.clear();
    backend->finish();
    // Joins the writer's thread, so the failure and the removed count read below are final. A
    // writer failure takes precedence over one from the merge.
    std::optional<std::string> failure = writer.finish();
    if (!failure) failure = merge.failure();

    if (failure) {
        diagnostics.report("the index run stopped: " + *failure);
        diagnostics.report("what was stored before is kept; run it again once the cause is mended");
        return kExitFailure;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!common.quiet) {
        diagnostics.report(summary_line(totals, seconds) + "; " + with_counts(merge.counts(), writer.removed()));
    }
    // A plugin problem makes the exit status a failure even though the outcomes were stored.
    return diagnostics.any_plugin_problem() ? kExitFailure : kExitOk;
}

// Problems found in the index go to `out`, one line each with the index's location in front; an
// index that cannot be opened or read is reported through the diagnostics instead.
int check_command(const IndexOptions& options, FILE* out) {
    Diagnostics diagnostics;
    try {
        const std::string file = index_location(options.db);
        const auto store = open_sqlite_store(file, Access::ReadOnly);
        const CheckReport report = store->check();
        std::string text;
        for (const auto& p : report.problems) text += file + ": " + p + "\n";
        if (report.problems.empty()) text = file + ": " + std::to_string(report.files) + " files, no problems found\n";
        std::fputs(text.c_str(), out);
        // The text may sit in the stream's buffer until now, so a full disk or closed pipe can
        // first show here; the command then fails even when the index is sound.
        if (std::fflush(out) != 0) return kExitFailure;
        return report.problems.empty() ? kExitOk : kExitFailure;
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
}

}  // namespace metahost::index
