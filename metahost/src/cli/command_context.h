// What every command is given once its command line is read: the shared
// options, where the host is installed, its output, and the set-up that
// several commands need, each done in one place and only when asked for:
// the registry of importers, the import backend, the index and the stop
// source.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/backend.h"
#include "base/stop_source.h"
#include "cli/command_line.h"
#include "base/diagnostics.h"
#include "index/index_location.h"
#include "index/index_store.h"
#include "base/install_layout.h"
#include "isolation/isolated.h"
#include "plugins/registry.h"
#include "sandbox/sandbox_plan.h"

namespace metahost {

// How the imports of a command run.
struct BackendChoice {
    bool isolate = true;  // in worker processes; else in this process
    size_t workers = 1;
    double timeout = 60;  // seconds per file in a worker; 0: no deadline
    SandboxMode sandbox = SandboxMode::On;
    uint64_t max_memory = kDefaultMaxMemory;  // a worker's address space; 0: no limit
    const std::vector<std::string>* paths = nullptr;  // what the workers read
    bool stopped_by_stop_source = true;  // a stop ends the workers at once
};

// The exit status of a command that `stop` ended: 128 + the signal, or 1
// for a host error.
int exit_status_of(const StopSource& stop);

// Tells why a run ended early, "interrupted: " and `stored` after a signal,
// the host error's reason and `stored` otherwise; its exit status.
int report_stop(const StopSource& stop, const std::string& stored, Diagnostics& diagnostics);

// After a stop that left `calls` importer calls running in this process:
// closes the index (what was stored is written first) and ends the process
// with `status`, as end_leaving_calls does.
[[noreturn]] void close_index_and_end(size_t calls, int status, std::unique_ptr<index::WriterMark>& record,
                                      std::unique_ptr<index::IndexStore>& store, Diagnostics& diagnostics);

// An open index and where it is, as --db or the environment names it.
struct OpenIndex {
    index::StoreLocation location;
    std::unique_ptr<index::IndexStore> store;
};

// How an index's file is named: as given, or made absolute (for a command
// that compares it with the paths it walks).
enum class IndexPath { AsGiven, Absolute };

class CommandContext {
public:
    CommandContext(const CLI::App& command, const CommonOptions& common, const InstallLayout& layout, FILE* out);
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    const CommonOptions& common() const { return common_; }
    const InstallLayout& layout() const { return layout_; }
    // The command's output: standard output, or the file it was sent to.
    FILE* out() const { return out_; }
    Diagnostics& diagnostics() { return diagnostics_; }
    const CLI::App& command() const { return command_; }

    // "metahost: MESSAGE" and where to read the command's options; the exit
    // status for bad usage.
    int usage_error(const std::string& message) const;

    // The stop source of the command: SIGINT and SIGTERM trip it from its
    // first use on, so a command that never asks for it is ended by the
    // first signal as any program is. Ask before any thread starts.
    StopSource& stop();

    // Where importers are searched: --plugins, METAHOST_PLUGIN_PATH, the
    // installed location, the build tree's.
    std::vector<std::string> plugin_dirs() const;
    // The importers in the plug-in search path, found once; what stands in
    // the way of a manifest or is shadowed by another is reported.
    const Registry& registry();

    // A backend for the registry's importers.
    std::unique_ptr<ImportBackend> backend(const BackendChoice& choice);

    // The index of --db (else the environment's), for the rows of --source
    // (none: this host's). Throws index::IndexError.
    OpenIndex open_index(const std::optional<std::string>& db, const std::optional<std::string>& source,
                         index::Access access,
                         IndexPath path = IndexPath::AsGiven);

private:
    const CLI::App& command_;
    const CommonOptions& common_;
    const InstallLayout& layout_;
    FILE* out_;
    Diagnostics diagnostics_;
    std::optional<StopSource> stop_;
    std::optional<Registry> registry_;
};

}  // namespace metahost
