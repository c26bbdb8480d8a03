// metahost index: walk the paths, import what changed since the last run,
// store every outcome, and remove what is gone. And index --check.
#include <unistd.h>

#include <chrono>
#include <memory>

#include "base/diagnostics.h"
#include "engine/exclude_rules.h"
#include "typing/importer_choice.h"
#include "plugins/in_process.h"
#include "cli/index_commands.h"
#include "index/index_location.h"
#include "index/store_module.h"
#include "index/incremental_run.h"
#include "index/own_files.h"
#include "isolation/isolated.h"
#include "engine/plugin_output_relay.h"
#include "sandbox/sandbox_plan.h"
#include "output/progress.h"
#include "base/stop_source.h"
#include "base/run_stop.h"
#include "engine/runner.h"

namespace metahost::index {

int index_command(const CommonOptions& common, const IndexOptions& options, const InstallLayout& layout, FILE*) {
    const auto start = std::chrono::steady_clock::now();
    StopSource stop;
    stop.trip_on_signals();  // before any thread starts
    Diagnostics diagnostics;
    std::unique_ptr<IndexStore> store;
    std::unique_ptr<WriterMark> record;
    std::unique_ptr<OwnFiles> own_files;
    std::vector<std::string> roots;
    try {
        for (const auto& p : options.paths) roots.push_back(absolute_path(p));
        roots = disjoint_roots(roots);
        store = open_index_store(index_location(options.db), Access::Create);
        record = store->mark_writer("index", roots);
        own_files = std::make_unique<OwnFiles>(store->files());
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
    const Registry registry = discover_for(common, layout, diagnostics);
    const bool show_progress = !common.quiet && ::isatty(STDERR_FILENO) != 0;
    const PluginOutputRelay relay(show_progress, diagnostics);  // before any worker starts
    std::unique_ptr<ImportBackend> backend;
    if (options.in_process) {
        backend = std::make_unique<InProcessBackend>(registry, diagnostics);
    } else {
        IsolationSettings settings;
        settings.workers = std::max<size_t>(1, options.jobs);
        settings.timeout = options.timeout;
        settings.discard_output = common.plugin_output_discarded();
        settings.plan = plan_sandbox(roots, registry, kDefaultMaxMemory, options.timeout);
        backend = std::make_unique<IsolatedBackend>(registry, diagnostics, std::move(settings), &stop);
    }
    ImporterChoice choice(registry.importers);
    const ImporterIdentities identities(registry);
    Progress progress(show_progress, diagnostics);

    const ExcludeRules excludes = exclude_rules_for(options.walk);
    IncrementalHooks hooks;
    hooks.kept = [&](const std::string& path, const std::string& reason, uint64_t kept) {
        diagnostics.report(kept_text(path, reason, kept));
    };
    hooks.excludes = &excludes;
    hooks.one_file_system = options.walk.one_file_system;
    hooks.stop = &stop;
    hooks.own_files = own_files.get();
    hooks.record_roots = true;
    if (progress.enabled()) {
        hooks.progress = [&](size_t done, std::optional<size_t> total) { progress.update(done, total); };
    }
    const IncrementalTotals run =
        run_incremental(*store, registry, choice, *backend, identities, roots, options.jobs, options.prune, hooks);
    progress.clear();
    // An importer still in a call cannot be released: its module stays.
    const size_t left_calls = run.run.abandoned_calls;
    if (left_calls == 0) backend->finish();
    const auto end = [&](int status) {
        if (left_calls > 0) {
            record.reset();
            store.reset();  // what was stored is written and the index closed first
            end_leaving_calls(left_calls, status, diagnostics);
        }
        return status;
    };
    const std::optional<std::string>& failure = run.failure;
    for (const std::string& refused : run.refused) diagnostics.report(refused);

    if (failure) {
        diagnostics.report("the index run stopped: " + *failure);
        diagnostics.report("what was stored before is kept; run it again once the cause is mended");
        return end(kExitFailure);
    }
    if (run.stopped) {
        // A signal says only that; a host error (workers that cannot start) says why.
        const bool signalled = stop.exit_status() > 128;
        if (!signalled) diagnostics.report(stop.message());
        diagnostics.report((signalled ? "interrupted: " : "") + stopped_text(run));
        return end(stop.exit_status());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!common.quiet) {
        diagnostics.report(index_summary(run, seconds));
    }
    // A run that could not look at part of its tree, or left a root out, has
    // not brought it up to date.
    const bool partial = run.merge.unseen != 0 || !run.refused.empty();
    return end(diagnostics.any_plugin_problem() || partial ? kExitFailure : kExitOk);
}

int check_command(const IndexOptions& options, FILE* out) {
    Diagnostics diagnostics;
    try {
        const StoreLocation location = index_location(options.db);
        const auto store = open_index_store(location, Access::ReadOnly);
        const std::string file = location.described();
        const CheckReport report = store->check();
        std::string text;
        for (const auto& p : report.problems) text += file + ": " + p + "\n";
        if (report.problems.empty()) text = file + ": " + std::to_string(report.files) + " files, no problems found\n";
        std::fputs(text.c_str(), out);
        if (std::fflush(out) != 0) return kExitFailure;
        return report.problems.empty() ? kExitOk : kExitFailure;
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
}

}  // namespace metahost::index
