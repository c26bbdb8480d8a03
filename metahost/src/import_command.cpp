// metahost import: walk the paths, import every file, write the results.
#include <chrono>
#include <cstdlib>
#include <memory>

#include <unistd.h>

#include "commands.h"
#include "diagnostics.h"
#include "importer_choice.h"
#include "in_process.h"
#include "isolated.h"
#include "output.h"
#include "path_walk.h"
#include "progress.h"
#include "registry.h"
#include "run_signals.h"
#include "run_stop.h"
#include "runner.h"
#include "sandbox_plan.h"

namespace metahost {

// A plug-in that fails to register is reported, and the registry is still returned with whatever
// was found.
Registry discover_for(const CommonOptions& common, const InstallLayout& layout, Diagnostics& diagnostics) {
    const auto dirs = plugin_search_path(common.plugin_dirs, std::getenv("METAHOST_PLUGIN_PATH"), layout);
    Registry registry = discover_importers(dirs, common.plugin_dirs);
    for (const auto& p : registry.problems) diagnostics.registration_failed(p.where, p.reason);
    return registry;
}

namespace {

std::unique_ptr<ImportBackend> make_backend(const CommonOptions& common, const ImportOptions& options,
                                            const Registry& registry, Diagnostics& diagnostics, RunStop& stop) {
    if (!options.isolate) return std::make_unique<InProcessBackend>(registry, diagnostics);
    IsolationSettings settings;
    // Zero jobs still gives one worker.
    settings.workers = std::max<size_t>(1, options.jobs);
    settings.timeout = options.timeout;
    settings.quiet = common.quiet;
    // Any value other than "off" and "require" selects On; a misspelt one is not rejected here.
    settings.sandbox = options.sandbox == "off"       ? SandboxMode::Off
                       : options.sandbox == "require" ? SandboxMode::Require
                                                      : SandboxMode::On;
    settings.plan = plan_sandbox(options.paths, registry, options.max_memory, options.timeout);
    return std::make_unique<IsolatedBackend>(registry, diagnostics, std::move(settings), &stop);
}

}  // namespace

// Runs in a fixed order: discover the importers, check the options, open the output, run the
// imports, flush, finish the backend, then choose the exit status. The registry is declared before
// the backend and the choice, so it is destroyed after them; the choice keeps a reference into it.
int import_command(const CommonOptions& common, const ImportOptions& options, const InstallLayout& layout, FILE* out) {
    const auto start = std::chrono::steady_clock::now();
    RunStop stop;
    const SignalStop signals(stop);  // before any thread starts
    Diagnostics diagnostics;
    const Registry registry = discover_for(common, layout, diagnostics);

    RunOptions run;
    run.jobs = options.jobs;
    run.forced_type = options.type;
    run.walk.follow_links = options.follow_links;
    if (options.importer) {
        for (size_t i = 0; i < registry.importers.size(); ++i) {
            // The loop does not stop at a match, so if two importers shared a name, the later one
            // would be used.
            if (registry.importers[i].name == *options.importer) run.forced_importer = i;
        }
        // Checked before the output file is opened, so a mistyped importer name does not truncate
        // existing results.
        if (!run.forced_importer) {
            diagnostics.report("no registered importer is named " + *options.importer + " (see: metahost list)");
            return kExitUsage;
        }
    }

    FILE* sink = out;
    if (options.output_file) {
        sink = std::fopen(options.output_file->c_str(), "we");  // not inherited by workers
        if (sink == nullptr) {
            diagnostics.report("cannot write " + *options.output_file);
            return kExitUsage;
        }
    }
    // Static because the stream keeps using the buffer after this function returns: `out` belongs
    // to the caller and stays open. setvbuf must also come before the first write to the stream.
    static char buffer[1 << 16];
    std::setvbuf(sink, buffer, _IOFBF, sizeof buffer);

    run.stop = &stop;
    const std::unique_ptr<ImportBackend> backend = make_backend(common, options, registry, diagnostics, stop);
    ImporterChoice choice(registry.importers);
    // Shown only on a terminal, so a redirected standard error holds no progress output.
    Progress progress(!common.quiet && ::isatty(STDERR_FILENO) != 0, diagnostics);

    RunCallbacks callbacks;
    const bool json = common.json;
    // Appends to `text` and does not clear it, so text already there is kept.
    callbacks.format = [json](const FileResult& r, std::string& text) {
        if (json) {
            text += json_line(r);
            text += '\n';
        } else {
            text += text_block(r);
        }
    };
    callbacks.write = [sink](std::string_view text) { std::fwrite(text.data(), 1, text.size(), sink); };
    // Left unset when progress is off, so run_imports gets an empty callback.
    if (progress.enabled()) {
        callbacks.progress = [&](size_t done, std::optional<size_t> total) { progress.update(done, total); };
    }
    const RunTotals totals = run_imports(options.paths, registry, choice, *backend, run, callbacks);
    progress.clear();

    bool output_ok = std::fflush(sink) == 0;
    // fclose comes first in the expression so that it runs even when the flush failed; with the
    // operands swapped, && would skip it. Only a file opened here is closed.
    if (sink != out) output_ok = std::fclose(sink) == 0 && output_ok;
    if (!output_ok) diagnostics.report("writing the results failed");

    // Finished before the stop state and the plug-in problems are read below, so that anything the
    // backend reports while finishing can still affect the exit status.
    backend->finish();

    if (stop.requested() && !stop.message().empty()) diagnostics.report(stop.message());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!common.quiet) diagnostics.report(summary_line(totals, seconds));
    // A requested stop takes precedence over failures: its own exit status is returned even when
    // files failed or the output could not be written.
    if (stop.requested()) return stop.exit_status();

    // One cause is enough. A single timeout among a thousand imported files gives kExitFailure,
    // while declined and unsupported files alone give kExitOk.
    bool failed = !output_ok || diagnostics.any_plugin_problem();
    for (Status s : kAllStatuses) {
        if (is_failure(s) && totals.counts[static_cast<size_t>(s)] > 0) failed = true;
    }
    return failed ? kExitFailure : kExitOk;
}

}  // namespace metahost
