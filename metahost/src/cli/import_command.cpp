// metahost import: walk the paths, import every file, write the results.
#include <chrono>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/commands.h"
#include "base/diagnostics.h"
#include "typing/importer_choice.h"
#include "plugins/in_process.h"
#include "isolation/isolated.h"
#include "output/output.h"
#include "base/memory_budget.h"
#include "output/output_file.h"
#include "engine/path_walk.h"
#include "engine/plugin_output_relay.h"
#include "output/progress.h"
#include "plugins/registry.h"
#include "base/stop_source.h"
#include "base/run_stop.h"
#include "engine/runner.h"
#include "sandbox/sandbox_plan.h"
#include "base/stdout_routing.h"

namespace metahost {

bool finish_output(FILE* stream, int write_error, const char* what, Diagnostics& diagnostics) {
    if (write_error == 0 && std::fflush(stream) != 0) write_error = errno != 0 ? errno : EIO;
    if (write_error == 0 && std::ferror(stream) != 0) write_error = EIO;
    if (write_error != 0) diagnostics.report(std::string("writing ") + what + " failed: " + std::strerror(write_error));
    return write_error == 0;
}

Registry discover_for(const CommonOptions& common, const InstallLayout& layout, Diagnostics& diagnostics) {
    const auto dirs = plugin_search_path(common.plugin_dirs, std::getenv("METAHOST_PLUGIN_PATH"), layout);
    Registry registry = discover_importers(dirs);
    for (const auto& p : registry.problems) diagnostics.registration_failed(p.where, p.reason);
    for (const auto& s : registry.shadowed) diagnostics.report(printable(s.where + " ignored: " + s.reason));
    return registry;
}

namespace {

std::unique_ptr<ImportBackend> make_backend(const CommonOptions& common, const ImportOptions& options,
                                            const Registry& registry, Diagnostics& diagnostics, StopSource& stop) {
    if (!options.isolate) return std::make_unique<InProcessBackend>(registry, diagnostics);
    IsolationSettings settings;
    settings.workers = std::max<size_t>(1, options.jobs);
    settings.timeout = options.timeout;
    settings.discard_output = common.plugin_output_discarded();
    settings.sandbox = options.sandbox == "off"       ? SandboxMode::Off
                       : options.sandbox == "require" ? SandboxMode::Require
                                                      : SandboxMode::On;
    settings.plan = plan_sandbox(options.paths, registry, options.max_memory, options.timeout);
    return std::make_unique<IsolatedBackend>(registry, diagnostics, std::move(settings), &stop);
}

}  // namespace

int import_command(const CommonOptions& common, const ImportOptions& options, const InstallLayout& layout, FILE* out) {
    const auto start = std::chrono::steady_clock::now();
    StopSource stop;
    stop.trip_on_signals();  // before any thread starts
    Diagnostics diagnostics;
    const Registry registry = discover_for(common, layout, diagnostics);

    RunOptions run;
    run.jobs = options.jobs;
    run.forced_type = options.type;
    run.walk.follow_links = options.follow_links;
    run.stat_files = common.json;  // only the JSON lines carry the size and modification time
    // Imports that run one at a time never wait on the budget: only a run
    // of several reads what memory is available.
    if (options.jobs > 1 && !one_file_named(options.paths)) run.memory_budget = default_memory_budget();
    if (options.importer) {
        for (size_t i = 0; i < registry.importers.size(); ++i) {
            if (registry.importers[i].name == *options.importer) run.forced_importer = i;
        }
        if (!run.forced_importer) {
            diagnostics.report("no registered importer is named " + *options.importer + " (see: metahost list)");
            return kExitUsage;
        }
    }

    FILE* const sink = out;  // standard output, or the -o file
    run.walk.exclude = regular_file_of(sink);
    // Whole lines on a terminal, so the listing and the progress line never share one.
    static char buffer[1 << 16];
    std::setvbuf(sink, buffer, ::isatty(::fileno(sink)) != 0 ? _IOLBF : _IOFBF, sizeof buffer);

    run.stop = &stop;
    const bool show_progress = !common.quiet && ::isatty(STDERR_FILENO) != 0;
    const PluginOutputRelay relay(show_progress, diagnostics);  // before any worker starts
    const std::unique_ptr<ImportBackend> backend = make_backend(common, options, registry, diagnostics, stop);
    ImporterChoice choice(registry.importers);
    Progress progress(show_progress, diagnostics);

    RunCallbacks callbacks;
    const bool json = common.json;
    callbacks.format = [json](const FileResult& r, std::string& text) {
        if (json) {
            append_json_line(r, text);
            text += '\n';
        } else {
            text += text_block(r);
        }
    };
    int write_error = 0;  // the first failed write's
    // On a terminal that the progress line shares, the listing goes out a
    // result at a time, and only once that line is gone.
    const bool shared_terminal = progress.enabled() && ::isatty(::fileno(sink)) != 0;
    callbacks.write = [sink, shared_terminal, &diagnostics, &write_error](std::string_view text) {
        const bool written = shared_terminal ? diagnostics.write_terminal(sink, text)
                                             : std::fwrite(text.data(), 1, text.size(), sink) == text.size();
        if (!written && write_error == 0) write_error = errno != 0 ? errno : EIO;
    };
    if (progress.enabled()) {
        callbacks.progress = [&](size_t done, std::optional<size_t> total) { progress.update(done, total); };
    }
    const RunTotals totals = run_imports(options.paths, registry, choice, *backend, run, callbacks);
    progress.clear();

    const bool output_ok = finish_output(sink, write_error, "the results", diagnostics);
    for (const auto& failure : totals.host_failures) diagnostics.report(printable(failure));

    // An importer still in a call cannot be released: its module stays.
    if (totals.abandoned_calls == 0) backend->finish();

    if (stop.requested() && !stop.message().empty()) diagnostics.report(stop.message());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!common.quiet) diagnostics.report(summary_line(totals, seconds));

    int status = stop.requested() ? stop.exit_status() : kExitOk;
    if (!stop.requested()) {
        bool failed = !output_ok || !totals.host_failures.empty() || diagnostics.any_plugin_problem();
        for (Status s : kAllStatuses) {
            if (is_failure(s) && totals.counts[static_cast<size_t>(s)] > 0) failed = true;
        }
        status = failed ? kExitFailure : kExitOk;
    }
    if (totals.abandoned_calls > 0) end_leaving_calls(totals.abandoned_calls, status, diagnostics);
    return status;
}

}  // namespace metahost
