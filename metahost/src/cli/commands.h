// The commands, after the command line has been read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/install_layout.h"
#include "plugins/registry.h"

namespace metahost {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CommonOptions {
    std::vector<std::string> plugin_dirs;  // --plugins, in order
    bool json = false;
    bool quiet = false;  // none of metahost's own messages but errors
    // Where what plug-ins print (and dump) goes: "show" (standard error),
    // "discard", or a file that it is appended to.
    std::string plugin_output = "show";
    bool plugin_output_discarded() const { return plugin_output == "discard"; }
};

struct ImportOptions {
    std::vector<std::string> paths;
    std::optional<std::string> output_file;
    std::optional<std::string> importer;
    std::optional<std::string> type;
    size_t jobs = 1;
    bool isolate = false;
    double timeout = 60;  // seconds, with isolation; 0 is no deadline
    std::string sandbox = "on";  // with isolation: on, require or off
    uint64_t max_memory = uint64_t{1} << 30;  // address space a worker may add; 0 is no limit
    bool follow_links = false;
};

struct CheckOptions {
    std::string target;                  // an importer's name or a manifest file
    std::optional<std::string> samples;  // --samples DIR
    double mutation_seconds = 3;
    double timeout = 10;  // seconds a check or a sample's import may take; 0: no deadline
};

// What the walks of index and watch leave out.
struct WalkChoice {
    std::vector<std::string> exclude;  // --exclude GLOB, in order
    bool no_default_excludes = false;
    bool one_file_system = false;
};

struct WatchCommandOptions {
    std::vector<std::string> paths;
    std::optional<std::string> db;
    WalkChoice walk;
    size_t jobs = 1;
    long settle_ms = 200;  // quiet time before a file changed without a close is imported
    bool in_process = false;
    bool prune = false;  // an empty root loses what is stored under it
};

// Flushes a command's output; false, with the reason reported, when any of
// it could not be written (`write_error`: the errno of a failed write, or 0).
bool finish_output(FILE* stream, int write_error, const char* what, Diagnostics& diagnostics);

// The registry for the search path of these options; its problems reported.
Registry discover_for(const CommonOptions& common, const InstallLayout& layout, Diagnostics& diagnostics);

int list_command(const CommonOptions& common, const InstallLayout& layout, FILE* out);
int check_command(const CommonOptions& common, const CheckOptions& options, const InstallLayout& layout, FILE* out);
int watch_command(const CommonOptions& common, const WatchCommandOptions& options, const InstallLayout& layout,
                  FILE* out);
int import_command(const CommonOptions& common, const ImportOptions& options, const InstallLayout& layout, FILE* out);

}  // namespace metahost
