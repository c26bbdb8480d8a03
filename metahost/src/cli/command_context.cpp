/*
 * Builds what a command needs at its first use and keeps the stop source and the registry for
 * later calls. backend() draws on both: it takes the importers from registry() and, for isolated
 * workers, may create the stop source. The free functions turn a tripped stop source into messages
 * and an exit status.
 */
#include "cli/command_context.h"

#include <algorithm>
#include <cstdlib>

#include "base/run_stop.h"
#include "cli/shared_options.h"
#include "plugins/in_process.h"
#include "index/index_location.h"
#include "index/store_module.h"
#include "output/output.h"
#include "sandbox/sandbox_plan.h"

namespace metahost {

// SIGINT is signal 2, so an interrupted command ends with 130.
int exit_status_of(const StopSource& stop) { return stop.signal() != 0 ? 128 + stop.signal() : kExitFailure; }

int report_stop(const StopSource& stop, const std::string& stored, Diagnostics& diagnostics) {
    const bool signalled = stop.signal() != 0;
    if (!signalled) diagnostics.report(stop.message());
    diagnostics.report((signalled ? "interrupted: " : "") + stored);
    return exit_status_of(stop);
}

void close_index_and_end(size_t calls, int status, std::unique_ptr<index::WriterMark>& record,
                         std::unique_ptr<index::IndexStore>& store, Diagnostics& diagnostics) {
    // The process ends in the call below without returning to the caller, whose own pointers would
    // not be destroyed. Both are released here, the record while the store is still open.
    record.reset();
    store.reset();
    end_leaving_calls(calls, status, diagnostics);
}

CommandContext::CommandContext(const CLI::App& command, const CommonOptions& common, const InstallLayout& layout,
                               FILE* out)
    : command_(command), common_(common), layout_(layout), out_(out) {}

int CommandContext::usage_error(const std::string& message) const {
    metahost::usage_error(message, &command_);
    return kExitUsage;
}

StopSource& CommandContext::stop() {
    if (!stop_) {
        stop_.emplace();
        stop_->trip_on_signals();
    }
    return *stop_;
}

std::vector<std::string> CommandContext::plugin_dirs() const {
    return plugin_search_path(common_.plugin_dirs, std::getenv("METAHOST_PLUGIN_PATH"), layout_);
}

const Registry& CommandContext::registry() {
    if (!registry_) {
        registry_ = discover_importers(plugin_dirs());
        // Reported only when the registry is first built, so later callers do not repeat the
        // messages.
        for (const auto& p : registry_->problems) diagnostics_.registration_failed(p.where, p.reason);
        for (const auto& s : registry_->shadowed) diagnostics_.report(printable(s.where + " ignored: " + s.reason));
    }
    return *registry_;
}

std::unique_ptr<ImportBackend> CommandContext::backend(const BackendChoice& choice) {
    const Registry& importers = registry();
    if (!choice.isolate) return std::make_unique<InProcessBackend>(importers, diagnostics_);
    IsolationSettings settings;
    // A choice of 0 workers becomes 1.
    settings.workers = std::max<size_t>(1, choice.workers);
    settings.timeout = choice.timeout;
    settings.discard_output = common_.plugin_output_discarded();
    settings.sandbox = choice.sandbox;
    static const std::vector<std::string> none;
    settings.plan = plan_sandbox(choice.paths != nullptr ? *choice.paths : none, importers,
                                 choice.max_memory, choice.timeout);
    // Asking for the stop source also makes SIGINT and SIGTERM trip it. A choice that declines it,
    // or the in-process backend returned above, leaves the signals as they were.
    StopSource* stop = choice.stopped_by_stop_source ? &this->stop() : nullptr;
    return std::make_unique<IsolatedBackend>(importers, diagnostics_, std::move(settings), stop);
}

OpenIndex CommandContext::open_index(const std::optional<std::string>& db, const std::optional<std::string>& source,
                                     index::Access access, IndexPath path) {
    OpenIndex opened{index::index_location(db, source), nullptr};
    // Only a local file's location is a path; a server's would be spoilt by being made absolute.
    // This comes before the store is opened, so the store and the returned location agree.
    if (path == IndexPath::Absolute && opened.location.backend->local_files) {
        opened.location.text = index::absolute_path(opened.location.text);
    }
    opened.store = index::open_index_store(opened.location, access);
    return opened;
}

}  // namespace metahost
