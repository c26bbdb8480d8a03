// metahost watch: brings the index up to date for the paths, then follows
// them as they change until it is stopped.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/stop_source.h"
#include "cli/commands.h"
#include "engine/exclude_rules.h"
#include "plugins/in_process.h"
#include "index/index_location.h"
#include "index/store_module.h"
#include "index/root_check.h"
#include "index/tree_merge.h"
#include "index/own_files.h"
#include "isolation/isolated.h"
#include "engine/plugin_output_relay.h"
#include "output/progress.h"
#include "sandbox/sandbox_plan.h"
#include "watch/event_log.h"
#include "watch/fs_watcher.h"
#include "watch/index_updater.h"
#include "watch/watch_loop.h"

namespace metahost {

namespace {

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

}  // namespace

int watch_command(const CommonOptions& common, const WatchCommandOptions& options, const InstallLayout& layout,
                  FILE* out) {
    Diagnostics diagnostics;
    const auto roots = watch_roots(options.paths, diagnostics);
    if (!roots) return kExitUsage;
    StopSource stop;
    stop.trip_on_signals();  // before any thread starts
    std::unique_ptr<index::IndexStore> store;
    std::unique_ptr<index::WriterMark> record;
    try {
        index::StoreLocation location = index::index_location(options.db);
        // The index's own files are compared with the paths the watch meets.
        if (location.backend->local_files) location.text = index::absolute_path(location.text);
        store = index::open_index_store(location, index::Access::Create);
        record = store->mark_writer("watch", *roots);
        if (unwatchable(*store, *roots, options.prune, diagnostics)) return kExitFailure;
    } catch (const index::IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
    const Registry registry = discover_for(common, layout, diagnostics);
    const size_t jobs = std::max<size_t>(1, options.jobs);
    const bool show_progress = !common.quiet && ::isatty(STDERR_FILENO) != 0;
    const PluginOutputRelay relay(show_progress, diagnostics);  // before any worker starts
    Progress progress(show_progress, diagnostics);
    std::unique_ptr<ImportBackend> backend;
    if (options.in_process) {
        backend = std::make_unique<InProcessBackend>(registry, diagnostics);
    } else {
        IsolationSettings settings;
        settings.workers = jobs;
        settings.discard_output = common.plugin_output_discarded();
        settings.plan = plan_sandbox(*roots, registry, kDefaultMaxMemory, settings.timeout);
        backend = std::make_unique<IsolatedBackend>(registry, diagnostics, std::move(settings));
    }
    watch::EventLog log(out, common.json, common.quiet, diagnostics);
    // The index's own files change with every commit: not followed.
    const index::OwnFiles own_files(store->files());
    watch::WatchOptions watching{std::chrono::milliseconds(options.settle_ms), max_watches_from_env(),
                                 own_files.paths()};
    const ExcludeRules excludes = exclude_rules_for(options.walk);
    watching.excludes = &excludes;
    watching.one_file_system = options.walk.one_file_system;
    int status = kExitOk;
    try {
        watch::IndexUpdater updater(*store, registry, *backend, jobs, log, options.prune);
        updater.leave_out(&excludes, options.walk.one_file_system, &own_files);
        follow(*roots, watching, updater, log, progress, stop.fd());
    } catch (const index::IndexError& e) {
        diagnostics.report(e.what());
        status = kExitFailure;
    } catch (const std::exception& e) {
        diagnostics.report(std::string("watch ended: ") + e.what());
        status = kExitFailure;
    }
    backend->finish();
    return status;
}

}  // namespace metahost
