// metahost import: walk the paths, import every file, write the results.
#include <chrono>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/command_context.h"
#include "cli/command_output.h"
#include "cli/command_table.h"
#include "cli/shared_options.h"
#include "base/diagnostics.h"
#include "typing/importer_choice.h"
#include "output/output.h"
#include "base/memory_budget.h"
#include "output/output_file.h"
#include "engine/path_walk.h"
#include "engine/plugin_output_relay.h"
#include "output/progress.h"
#include "plugins/registry.h"
#include "base/run_stop.h"
#include "engine/runner.h"
#include "base/stdout_routing.h"

namespace metahost {

namespace {

struct ImportOptions {
    std::vector<std::string> paths;
    std::optional<std::string> output_file;
    std::optional<std::string> importer;
    std::optional<std::string> type;
    size_t jobs = 1;
    bool isolate = false;
    double timeout = 60;  // seconds, with isolation; 0 is no deadline
    std::string sandbox = "on";  // with isolation: on, require or off
    // The default is 1 << 30 = 1073741824 bytes, the 1G that the help of --max-memory states. Keep
    // the two in step.
    uint64_t max_memory = uint64_t{1} << 30;  // address space a worker may add; 0 is no limit
    bool follow_links = false;
};

constexpr char kImportFooter[] = R"(
Every file gets one outcome: imported (the importer answered true), declined
(it answered false), error (a raised error left the import call), unsupported
(no importer for the content type), unreadable, crashed or timeout (both only
with --isolate).

Standard output carries only metahost's own listing (with --json: only JSON
lines). What plug-ins print on standard output goes to standard error, as do
their diagnostic dumps, messages about plug-ins and the summary line;
--plugin-output discards it or appends it to a file instead. --quiet leaves
out metahost's own progress, summary and notices, not what plug-ins print.

JSON lines have the keys path, size (bytes), mtime (ISO 8601, UTC, with
nanoseconds), content_type, importer, status, error ({name, reason} for
"error", else null) and attributes, in this order; "detail" tells why a file
is unreadable, crashed or timed out. A path that is not UTF-8 is written with
U+FFFD for each invalid byte, and "path_bytes" holds its exact bytes in
hexadecimal.

Importers are searched in the --plugins directories, then METAHOST_PLUGIN_PATH
(colon-separated), then the installed location, then the build tree's.

Exit status: 0 when every file got an answer (imported, declined,
unsupported); 1 when a file ended in error, unreadable, crashed or timeout, or
a plug-in failed to register or load or left an instance alive; 2 for bad
usage.)";

// Any word but "off" and "require" gives On, so this relies on the IsMember check of --sandbox to
// turn a mistyped mode away before it gets here.
SandboxMode sandbox_mode(const std::string& word) {
    return word == "off" ? SandboxMode::Off : word == "require" ? SandboxMode::Require : SandboxMode::On;
}

// Binds each option to a field of `import` or of the shared `line.common` by reference. The fields
// are filled when the parser runs, later than this function, so both objects have to outlive the
// parse.
void add_import_options(CLI::App& command, ImportOptions& import, CommandLine& line) {
    CLI::App* imp = &command;
    imp->add_option("paths", import.paths, "Files and directories")->required()->type_name("PATH");
    add_json_flag(*imp, line.common.json, "One JSON object per file and line, in walk order");
    imp->add_option("-o,--output", import.output_file, "Write the results to FILE instead of standard output")
        ->type_name("FILE");
    imp->add_option("--importer", import.importer,
                    "Use this registered importer for every file and skip detection (the content type is --type "
                    "or the importer's first)")
        ->type_name("NAME");
    imp->add_option("--type", import.type, "Take TYPE as every file's content type")->type_name("TYPE");
    add_plugins_option(*imp, line.common);
    add_jobs_option(*imp, import.jobs);
    imp->add_flag("--isolate", import.isolate,
                  "Run the imports in worker processes: a plug-in that crashes or hangs costs one file");
    add_timeout_option(*imp, import.timeout, worker_timeout_help("With --isolate (implied): "));
    imp->add_option("--sandbox", import.sandbox,
                    "With --isolate: the workers' sandbox: on (default; a kernel without some part of it is "
                    "reported once), require (such a kernel is an error) or off")
        ->type_name("MODE")
        ->check(CLI::IsMember({"on", "require", "off"}));  // MODE:{on,require,off}, which completion reads
    // AsSizeValue(false) counts every unit in powers of 1024, so 2G becomes 2 * 1024^3 =
    // 2147483648 bytes before it is stored. The empty description keeps the transform's own text
    // out of the help line.
    imp->add_option("--max-memory", import.max_memory,
                    "With --isolate: the memory a worker may take for its imports (default 1G; 0: no limit)")
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false).description(""));
    imp->add_flag("-L,--follow-links", import.follow_links, "Follow symbolic links to directories inside directories");
    add_plugin_output_option(*imp, line.common);
    add_quiet_flag(*imp, line.common.quiet);
    imp->footer(kImportFooter);
    imp->allow_extras();  // to name what it does not take
    // Options that only workers have imply them.
    imp->callback([imp, &import] {
        // Runs after the parse and asks whether an option was given, not what its value is. So
        // "--sandbox off" and "--timeout 0" switch isolation on as well: they choose how the
        // workers run, not whether there are workers.
        for (const char* worker_option : {"--timeout", "--sandbox", "--max-memory"}) {
            if (imp->count(worker_option) > 0) import.isolate = true;
        }
    });
    // The setup keeps the addresses of these two fields, not their values, since nothing has been
    // parsed yet. `import` must stay in place for as long as the setup is used.
    line.setup.inputs = &import.paths;
    line.setup.output_file = &import.output_file;
}

// Gathers the run's options, the output stream, the relay, the backend and the callbacks, in that
// order, then hands them all to run_imports. What follows the run is order-sensitive too: clear
// the progress line, finish the output, report, and only then settle the exit status.
int import_command(CommandContext& context, const ImportOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    StopSource& stop = context.stop();  // before any thread starts
    const CommonOptions& common = context.common();
    Diagnostics& diagnostics = context.diagnostics();
    const Registry& registry = context.registry();

    RunOptions run;
    run.jobs = options.jobs;
    run.forced_type = options.type;
    run.walk.follow_links = options.follow_links;
    run.stat_files = common.json;  // only the JSON lines carry the size and modification time
    // Imports that run one at a time never wait on the budget: only a run
    // of several reads what memory is available.
    if (options.jobs > 1 && !one_file_named(options.paths)) run.memory_budget = default_memory_budget();
    if (options.importer) {
        // Turns the name into a position in registry.importers, which is what the run takes. The
        // loop does not stop at the first match, so of two importers with the same name the later
        // one is used. A name that matches nothing is a usage error, found before any output or
        // worker is set up.
        for (size_t i = 0; i < registry.importers.size(); ++i) {
            if (registry.importers[i].name == *options.importer) run.forced_importer = i;
        }
        if (!run.forced_importer) {
            diagnostics.report("no registered importer is named " + *options.importer + " (see: metahost list)");
            return kExitUsage;
        }
    }

    FILE* const sink = context.out();  // standard output, or the -o file
    // Gives the walk the output's own file to leave out. With "-o out.txt ." the listing lies in
    // the tree being walked, and would otherwise be met as an input while it is being written.
    run.walk.exclude = regular_file_of(sink);
    // Whole lines on a terminal, so the listing and the progress line never share one.
    static char buffer[1 << 16];
    // Has to come before the first write to `sink`, as setvbuf requires. The buffer of 1 << 16 =
    // 65536 bytes is static because the stream goes on using it after this function has returned,
    // up to the last flush when it is closed.
    std::setvbuf(sink, buffer, ::isatty(::fileno(sink)) != 0 ? _IOLBF : _IOFBF, sizeof buffer);

    run.stop = &stop;
    // The relay and Progress are given the same answer, so that they agree on whether standard
    // error carries a progress line.
    const bool show_progress = !common.quiet && ::isatty(STDERR_FILENO) != 0;
    const PluginOutputRelay relay(show_progress, diagnostics);  // before any worker starts
    BackendChoice how;
    how.isolate = options.isolate;
    how.workers = options.jobs;
    how.timeout = options.timeout;
    how.sandbox = sandbox_mode(options.sandbox);
    how.max_memory = options.max_memory;
    // An address, not a copy: it points into `options`, which the caller keeps alive for the whole
    // command.
    how.paths = &options.paths;
    const std::unique_ptr<ImportBackend> backend = context.backend(how);
    ImporterChoice choice(registry.importers);
    Progress progress(show_progress, diagnostics);

    RunCallbacks callbacks;
    const bool json = common.json;
    // Only ever appends to `text`, so the caller may collect several results in one string. A JSON
    // line gets its line feed here; text_block's result is added as it is.
    callbacks.format = [json](const FileResult& r, std::string& text) {
        if (json) {
            append_json_line(r, text);
            text += '\n';
        } else {
            text += text_block(r);
        }
    };
    CommandOutput out(sink, "the results", diagnostics);
    // On a terminal that the progress line shares, the listing goes out a
    // result at a time, and only once that line is gone.
    const bool shared_terminal = progress.enabled() && ::isatty(::fileno(sink)) != 0;
    // `out` notices failures only in what is written through it. The terminal path goes around it
    // by way of diagnostics, so a failed write there is passed on with out.failed(), for
    // out.finish() to take into account below.
    callbacks.write = [sink, shared_terminal, &diagnostics, &out](std::string_view text) {
        if (!shared_terminal) {
            out.write(text);
        } else if (!diagnostics.write_terminal(sink, text)) {
            out.failed();
        }
    };
    // Left unset when there is no progress to show. The lambda refers to the local `progress`,
    // which outlives the run_imports call below.
    if (progress.enabled()) {
        callbacks.progress = [&](size_t done, std::optional<size_t> total) { progress.update(done, total); };
    }
    const RunTotals totals = run_imports(options.paths, registry, choice, *backend, run, callbacks);
    // Must precede every report below, or the messages would share a line with what is left of the
    // progress display.
    progress.clear();

    // Finished before the status is worked out, because output that could not be written makes the
    // whole run a failure even if each import succeeded.
    const bool output_ok = out.finish();
    for (const auto& failure : totals.host_failures) diagnostics.report(printable(failure));

    // An importer still in a call cannot be released: its module stays.
    if (totals.abandoned_calls == 0) backend->finish();

    if (stop.requested() && !stop.message().empty()) diagnostics.report(stop.message());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!common.quiet) diagnostics.report(summary_line(totals, seconds));

    // A requested stop decides the status alone: the failures counted so far are then not looked
    // at. Otherwise one failure of any kind is enough: ten files imported and one unreadable give
    // kExitFailure.
    int status = stop.requested() ? exit_status_of(stop) : kExitOk;
    if (!stop.requested()) {
        bool failed = !output_ok || !totals.host_failures.empty() || diagnostics.any_plugin_problem();
        // is_failure draws the line between answers and failures; the counts are indexed by the
        // numeric value of Status, so kAllStatuses has to list a status for its count to matter
        // here.
        for (Status s : kAllStatuses) {
            if (is_failure(s) && totals.counts[static_cast<size_t>(s)] > 0) failed = true;
        }
        status = failed ? kExitFailure : kExitOk;
    }
    // Kept for last because it is handed the final status, after the output is finished and every
    // message is out.
    if (totals.abandoned_calls > 0) end_leaving_calls(totals.abandoned_calls, status, diagnostics);
    return status;
}

}  // namespace

CommandRow import_row() {
    return command_row("import", "Import the metadata of files; directories are walked recursively",
                       add_import_options, import_command);
}

}  // namespace metahost
