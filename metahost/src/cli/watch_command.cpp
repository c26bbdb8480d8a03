// metahost watch: brings the index up to date for the paths, then follows
// them as they change until it is stopped.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "cli/command_context.h"
#include "cli/command_table.h"
#include "cli/config_file.h"
#include "cli/shared_options.h"
#include "engine/exclude_rules.h"
#include "index/index_location.h"
#include "base/option_values.h"
#include "index/root_check.h"
#include "index/tree_merge.h"
#include "index/own_files.h"
#include "engine/plugin_output_relay.h"
#include "output/progress.h"
#include "watch/event_log.h"
#include "watch/fs_watcher.h"
#include "watch/index_updater.h"
#include "watch/watch_loop.h"

namespace metahost {

namespace {

struct WatchCommandOptions {
    std::vector<std::string> paths;
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
    WalkChoice walk;
    size_t jobs = 1;
    long settle_ms = 200;  // quiet time before a file changed without a close is imported
    bool in_process = false;
    bool prune = false;  // an empty root loses what is stored under it
};

constexpr char kWatchFooter[] = R"(
First the index is brought up to date for the directories, as by a re-run of
'metahost index'; then every change is applied as it happens: a file is
imported when its writer closes it (or once quiet for --settle milliseconds
when it changes without a close), deleted files and trees are removed,
renamed and moved ones keep what was stored under their new path (moved out
of the directories: removed), and new directories are followed with the
files already in them. When the kernel drops events or runs out of watches
(fs.inotify.max_user_watches), metahost says so and re-scans.

With --json, standard output has one line per event: "imported" (with the
keys of an import --json line), "removed", "moved" (with "from"), "rescan"
(with "reason"), and "ready" once the watch is in place. METAHOST_MAX_WATCHES
caps the watches metahost takes.

SIGINT or SIGTERM while it waits stops it once what is pending is stored (exit
status 0). In its first scan it stops as an index run does: what was finished
is stored, and it ends with 130 or 143; a batch of changes is given 5 seconds
to end first. A second signal ends it at once. Exit status 1: the index could
not be opened or written, a root does not exist or is empty where files are
stored (see --prune), or an event line could not be written (the watch ends at
once); 2: bad usage.)";

std::string settle_problem(const std::string& text) {
    std::string why;
    return whole_value(text, 0, 3'600'000, "milliseconds", why) ? std::string() : why;
}

size_t max_watches_from_env() {
    const char* text = std::getenv("METAHOST_MAX_WATCHES");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    return *end == '\0' ? static_cast<size_t>(n) : 0;
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The roots, absolute and disjoint; none when one is not a directory (said).
// One that does not exist is told once the index is open (see unwatchable).
std::optional<std::vector<std::string>> watch_roots(const std::vector<std::string>& paths, Diagnostics& diagnostics) {
    std::vector<std::string> roots;
    for (const auto& p : paths) roots.push_back(index::absolute_path(p));
    roots = index::disjoint_roots(roots);
    for (const auto& root : roots) {
        struct stat st {};
        if (::stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            diagnostics.report("cannot watch " + root + ": not a directory (watch follows directories)");
            return std::nullopt;
        }
    }
    return roots;
}

// Whether a root cannot be watched against the index now: missing, or
// empty where files are stored (unless pruned); each such root is said.
bool unwatchable(index::IndexStore& store, const std::vector<std::string>& roots, bool prune,
                 Diagnostics& diagnostics) {
    bool any = false;
    for (const auto& root : roots) {
        if (const auto problem = index::root_problem(store, root, prune)) {
            diagnostics.report("cannot watch " + *problem);
            any = true;
        }
    }
    return any;
}

// Watches the roots, brings the index up to date for them and applies every
// change until a stop is asked. Watched first: a change made while the index
// is brought up to date waits in the kernel's queue and is applied after.
// An event that cannot be written ends it (a std::system_error).
void follow(const std::vector<std::string>& roots, const watch::WatchOptions& options, watch::IndexUpdater& updater,
            watch::EventLog& log, Progress& progress, int stop_fd) {
    watch::FsWatcher watcher(roots, options);
    const watch::StartReport report = watcher.start();
    for (const auto& root : report.unwatched_roots) log.say("cannot watch " + root);
    for (const auto& message : watcher.take_notices()) log.say(message);
    // The first catch-up shows its progress as index does.
    if (progress.enabled()) {
        updater.refresh(roots, [&](size_t done, std::optional<size_t> total) { progress.update(done, total); }, true);
    } else {
        updater.refresh(roots, {}, true);
    }
    progress.clear();
    log.ready(report.directories);
    log.say("watching " + plural(report.directories, "directory", "directories") + "; stop with Ctrl-C");
    watch::watch_until_stopped(watcher, stop_fd, updater);
    log.flush();
    log.say("stopped; every change is stored");
}

void add_watch_options(CLI::App& command, WatchCommandOptions& watch, CommandLine& line) {
    CLI::App* wat = &command;
    wat->add_option("paths", watch.paths, "Directories to follow (default: the configured roots)")->type_name("PATH");
    add_db_option(*wat, watch.db, watch.source);
    add_jobs_option(*wat, watch.jobs);
    add_plugins_option(*wat, line.common);
    add_walk_options(*wat, watch.walk);
    wat->add_option("--settle", watch.settle_ms,
                    "Import a file that changes without being closed once it has been quiet for MS milliseconds "
                    "(default 200)")
        ->type_name("MS")
        ->check(value_check(settle_problem));
    wat->add_flag("--in-process", watch.in_process, "Import in this process instead of isolated worker processes");
    wat->add_flag("--prune", watch.prune,
                  "Remove what is stored under a root that is empty now (without it such a root is refused)");
    add_json_flag(*wat, line.common.json, "One JSON line per event on standard output");
    line.common.plugin_output = "discard";  // unattended work
    add_plugin_output_option(*wat, line.common);
    add_quiet_flag(*wat, line.common.quiet);
    wat->footer(kWatchFooter);
    line.setup.inputs = &watch.paths;
    line.setup.configure = [&watch](std::string* plugin_output) {
        apply_config_file(watch.paths, watch.db, watch.walk, plugin_output);
    };
}

int watch_command(CommandContext& context, const WatchCommandOptions& options) {
    if (options.paths.empty()) return context.usage_error("watch needs at least one PATH, or roots in its configuration file");
    const CommonOptions& common = context.common();
    Diagnostics& diagnostics = context.diagnostics();
    const auto roots = watch_roots(options.paths, diagnostics);
    if (!roots) return kExitUsage;
    const int stop_fd = context.stop().fd();  // before any thread starts
    std::unique_ptr<index::IndexStore> store;
    std::unique_ptr<index::WriterMark> record;
    try {
        // The index's own files are compared with the paths the watch meets.
        OpenIndex opened = context.open_index(options.db, options.source, index::Access::Create, IndexPath::Absolute);
        store = std::move(opened.store);
        record = store->mark_writer("watch", *roots);
        if (unwatchable(*store, *roots, options.prune, diagnostics)) return kExitFailure;
    } catch (const index::IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
    const Registry& registry = context.registry();
    const size_t jobs = std::max<size_t>(1, options.jobs);
    const bool show_progress = !common.quiet && ::isatty(STDERR_FILENO) != 0;
    const PluginOutputRelay relay(show_progress, diagnostics);  // before any worker starts
    Progress progress(show_progress, diagnostics);
    BackendChoice how;
    how.isolate = !options.in_process;
    how.workers = jobs;
    how.paths = &*roots;
    how.stopped_by_stop_source = false;  // what is pending is stored first
    const std::unique_ptr<ImportBackend> backend = context.backend(how);
    watch::EventLog log(context.out(), common.json, common.quiet, diagnostics);
    // The index's own files change with every commit: not followed.
    const index::OwnFiles own_files(store->files());
    watch::WatchOptions watching{std::chrono::milliseconds(options.settle_ms), max_watches_from_env(),
                                 own_files.paths()};
    const ExcludeRules excludes = exclude_rules_for(options.walk);
    watching.excludes = &excludes;
    watching.one_file_system = options.walk.one_file_system;
    int status = kExitOk;
    size_t left_calls = 0;
    try {
        watch::IndexUpdater updater(*store, registry, *backend, jobs, log, options.prune);
        updater.leave_out(&excludes, options.walk.one_file_system, &own_files);
        updater.stop_with(&context.stop());
        follow(*roots, watching, updater, log, progress, stop_fd);
    } catch (const watch::Interrupted& e) {
        progress.clear();
        left_calls = e.abandoned_calls();
        status = report_stop(context.stop(), e.what(), diagnostics);
    } catch (const index::IndexError& e) {
        diagnostics.report(e.what());
        status = kExitFailure;
    } catch (const std::exception& e) {
        diagnostics.report(std::string("watch ended: ") + e.what());
        status = kExitFailure;
    }
    if (left_calls > 0) close_index_and_end(left_calls, status, record, store, diagnostics);
    backend->finish();
    return status;
}

}  // namespace

CommandRow watch_row() {
    return command_row("watch", "Bring the index up to date for directories, then follow their changes until stopped",
                       add_watch_options, watch_command);
}

}  // namespace metahost
