// metahost index: walk the paths, import what changed since the last run,
// store every outcome, and remove what is gone. And index --check.
#include <unistd.h>

#include <chrono>
#include <memory>

#include "base/diagnostics.h"
#include "engine/exclude_rules.h"
#include "typing/importer_choice.h"
#include "cli/command_context.h"
#include "cli/command_output.h"
#include "cli/command_table.h"
#include "cli/config_file.h"
#include "cli/shared_options.h"
#include "index/index_location.h"
#include "index/incremental_run.h"
#include "index/own_files.h"
#include "engine/plugin_output_relay.h"
#include "output/progress.h"
#include "engine/runner.h"

namespace metahost::index {

namespace {

struct IndexOptions {
    std::vector<std::string> paths;
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
    // What the walk leaves out and whether it stays on one file system. The command line fills it
    // first, then the configuration file may complete it, and update_index reads the result.
    WalkChoice walk;
    size_t jobs = 1;
    bool in_process = false;
    double timeout = 60;  // seconds per file in a worker; 0 is no deadline
    bool check = false;
    bool prune = false;  // an empty root loses what is stored under it
};

constexpr char kPruneHelp[] =
    "Remove what is stored under a root that is empty now (without it such a root is left as stored)";

constexpr char kIndexFooter[] = R"(
A run over paths indexed before imports only the files that changed (size,
modification or change time, inode or device) or whose importer changed (its
module or manifest has other contents), and removes the files that are gone.
What the walk cannot look at now (a directory it cannot list, a file it
cannot stat) keeps what is stored for it, and is named with the reason. A
root that does not exist, or is empty where files are stored (a drive not
mounted), is an error: it is not walked and what is stored under it is kept;
--prune lets an empty root lose it, forget removes it.
Every outcome is stored, failures too; they are tried again only when the
file or the importer changed. Imports run in worker processes unless
--in-process is given.

--check runs the database's integrity check and the index's own checks.

Left out of the walk by default: editor and download temporaries (*~ .*.swp
.*.swx *.part *.crdownload), version-control metadata (.git .hg .svn), and
directories holding a .metahost-ignore file or a CACHEDIR.TAG (a cache
directory tag); --no-default-excludes indexes them. --exclude GLOB leaves
out more: GLOB is matched against each entry's name, or, when it holds a
'/', against its path and each tail of the path. Hidden files are indexed
unless --exclude '.*' is given. A file that becomes excluded is removed on
the next run over its root.

Without PATH the roots of the configuration file are indexed
($XDG_CONFIG_HOME/metahost/config, else ~/.config/metahost/config; its keys
are roots, exclude, one_file_system, plugin_output and db: see metahost(1));
options given here win over it.

Exit status: 0 when the index was brought up to date (files that failed to
import are stored with their outcome); 1 when it could not be written, part
of the tree could not be looked at, a root was missing or empty, a plug-in
failed to load, or --check found a problem; 2 for bad usage.)";

// Declared ahead because index_command, which chooses between the two, is defined before them.
int check_index(CommandContext& context, const IndexOptions& options);
int update_index(CommandContext& context, const IndexOptions& options);

void add_index_options(CLI::App& command, IndexOptions& io, CommandLine& line) {
    command.add_option("paths", io.paths, "Files and directories")->type_name("PATH");
    add_db_option(command, io.db, io.source);
    add_jobs_option(command, io.jobs);
    command.add_flag("--in-process", io.in_process, "Import in this process, not in isolated worker processes");
    add_timeout_option(command, io.timeout, worker_timeout_help(""));
    add_plugins_option(command, line.common);
    add_walk_options(command, io.walk);
    command.add_flag("--check", io.check, "Check the index's consistency and report what was found");
    // Has to be set before the parse, so that a --plugin-output on the command line replaces it.
    line.common.plugin_output = "discard";  // unattended work
    add_plugin_output_option(command, line.common);
    command.add_flag("--prune", io.prune, kPruneHelp);
    add_quiet_flag(command, line.common.quiet);
    command.footer(kIndexFooter);
    line.setup.inputs = &io.paths;
    // Only stored here. It has to run after the parse, when it is known what the command line left
    // unset, and before index_command, which judges `paths` as completed from the file. It holds a
    // reference to `io`, which must still exist then.
    line.setup.configure = [&io](std::string* plugin_output) {
        // Takes the file's roots in place of io.paths when --check is given, and is then dropped.
        // Were they put into io.paths, a plain "index --check" would fail with "takes no PATH" for
        // every user whose configuration names roots.
        std::vector<std::string> no_paths;  // --check takes none
        apply_config_file(io.check ? no_paths : io.paths, io.db, io.walk, plugin_output);
    };
}

// By now the configuration file has had its say, so an empty list means that neither the command
// line nor the file named a root.
int index_command(CommandContext& context, const IndexOptions& options) {
    if (options.check) {
        if (!options.paths.empty()) return context.usage_error("index --check takes no PATH");
        return check_index(context, options);
    }
    if (options.paths.empty()) {
        return context.usage_error("index needs at least one PATH (or --check), or roots in its configuration file");
    }
    return update_index(context, options);
}

// Opens the index and marks this process as its writer, sets up the plug-in side, runs the
// incremental import, then reports. An index that cannot be opened thus ends the command before
// any worker has been started.
int update_index(CommandContext& context, const IndexOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    StopSource& stop = context.stop();  // before any thread starts
    const CommonOptions& common = context.common();
    Diagnostics& diagnostics = context.diagnostics();
    // Declared outside the try block because the whole run needs them, and in this order because
    // locals are destroyed in reverse: `own_files` and the writer's `record` go before the `store`
    // they were made from.
    std::unique_ptr<IndexStore> store;
    std::unique_ptr<WriterMark> record;
    std::unique_ptr<OwnFiles> own_files;
    std::vector<std::string> roots;
    try {
        for (const auto& p : options.paths) roots.push_back(absolute_path(p));
        // From here on only this list is used, never options.paths: the writer's record, the
        // backend and the run must all speak of the same roots.
        roots = disjoint_roots(roots);
        OpenIndex opened = context.open_index(options.db, options.source, Access::Create);
        // Only the store is taken out of `opened`, which ends with the try block.
        store = std::move(opened.store);
        record = store->mark_writer("index", roots);
        own_files = std::make_unique<OwnFiles>(store->files());
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
    const Registry& registry = context.registry();
    const bool show_progress = !common.quiet && ::isatty(STDERR_FILENO) != 0;
    const PluginOutputRelay relay(show_progress, diagnostics);  // before any worker starts
    BackendChoice how;
    // Isolation is the rule here and --in-process the exception, the reverse of import, where
    // workers have to be asked for. Sandbox and memory limit are not set, so BackendChoice's own
    // defaults hold.
    how.isolate = !options.in_process;
    how.workers = options.jobs;
    how.timeout = options.timeout;
    how.paths = &roots;
    const std::unique_ptr<ImportBackend> backend = context.backend(how);
    ImporterChoice choice(registry.importers);
    const ImporterIdentities identities(registry);
    Progress progress(show_progress, diagnostics);

    const ExcludeRules excludes = exclude_rules_for(options.walk);
    // The hooks carry plain addresses of the locals `excludes`, `stop` and `own_files`, and
    // lambdas that refer to `diagnostics` and `progress`. All of these have to live until
    // run_incremental returns.
    IncrementalHooks hooks;
    // Called during the run for a path whose stored entries are kept although it could not be
    // looked at; the message names the path, the reason and how much was kept.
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
    // Before any report below, or the first message would run into the progress line.
    progress.clear();
    // An importer still in a call cannot be released: its module stays.
    const size_t left_calls = run.run.abandoned_calls;
    if (left_calls == 0) backend->finish();
    // Every return from here on has to go through this. With calls still open in an importer the
    // function cannot simply return, so the record and the store are handed over to be closed
    // first; with none, the status passes through unchanged. The earlier return on IndexError
    // needs none of this, as no import had begun.
    const auto end = [&](int status) {
        if (left_calls > 0) close_index_and_end(left_calls, status, record, store, diagnostics);
        return status;
    };
    const std::optional<std::string>& failure = run.failure;
    // Reported ahead of the failure and stop cases, so that the user learns of roots left out
    // however the run ended.
    for (const std::string& refused : run.refused) diagnostics.report(refused);

    // Tested before run.stopped: a run that failed and was also stopped is reported as failed,
    // with kExitFailure.
    if (failure) {
        diagnostics.report("the index run stopped: " + *failure);
        diagnostics.report("what was stored before is kept; run it again once the cause is mended");
        return end(kExitFailure);
    }
    // Returns before the summary and the check for a partial run, so a stopped run's status is
    // whatever report_stop makes of the stop.
    if (run.stopped) return end(report_stop(stop, stopped_text(run), diagnostics));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!common.quiet) {
        diagnostics.report(index_summary(run, seconds));
    }
    // A run that could not look at part of its tree, or left a root out, has
    // not brought it up to date.
    const bool partial = run.merge.unseen != 0 || !run.refused.empty();
    return end(diagnostics.any_plugin_problem() || partial ? kExitFailure : kExitOk);
}

int check_index(CommandContext& context, const IndexOptions& options) {
    Diagnostics& diagnostics = context.diagnostics();
    try {
        // ReadOnly, so a check neither makes an index nor marks a writer.
        const OpenIndex index = context.open_index(options.db, options.source, Access::ReadOnly);
        const std::string file = index.location.described();
        const CheckReport report = index.store->check();
        std::string text;
        // Each problem becomes a line of its own that begins with the index's description. When
        // there are none, the single line below gives the number of files instead, so the output
        // is never empty.
        for (const auto& p : report.problems) text += file + ": " + p + "\n";
        if (report.problems.empty()) {
            text = file + ": " + std::to_string(report.files) + " files, no problems found\n";
        }
        CommandOutput out(context.out(), "the check", diagnostics);
        out.write(text);
        // Comes before the verdict: if the report could not be written the command fails, even
        // when the index has no problems.
        if (!out.finish()) return kExitFailure;
        return report.problems.empty() ? kExitOk : kExitFailure;
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
}

}  // namespace

}  // namespace metahost::index

namespace metahost {

// Joins the two halves of the command: add_index_options fills an IndexOptions, and index_command
// receives the same type once the parse is done.
CommandRow index_row() {
    return command_row("index", "Import files into the index, and keep it current on later runs",
                       index::add_index_options, index::index_command);
}

}  // namespace metahost
