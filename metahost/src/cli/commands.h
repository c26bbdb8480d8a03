// The commands: the options each one takes, what builds its part of the
// command line, and what runs it once that line is read.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/exclude_rules.h"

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

// What is done for a command between reading its line and running it, as
// its options builder asks.
struct CommandSetup {
    // The paths it walks: no output file may be one of them.
    const std::vector<std::string>* inputs = nullptr;
    // -o FILE: the command's output goes there, opened before anything else.
    const std::optional<std::string>* output_file = nullptr;
    // Takes what the configuration file says where the line is silent
    // (`plugin_output` is null when --plugin-output was given). Throws
    // ConfigError.
    std::function<void(std::string* plugin_output)> configure;
    // The command reads the words the parser leaves itself; for any other
    // they are refused.
    bool reads_words = false;
};

// What the options builders fill in beside each command's own options.
struct CommandLine {
    CommonOptions common;
    CommandSetup setup;
};

class CommandContext;

struct ListOptions {};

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

void add_list_options(CLI::App& command, ListOptions& options, CommandLine& line);
int list_command(CommandContext& context, const ListOptions& options);

void add_check_options(CLI::App& command, CheckOptions& options, CommandLine& line);
int check_command(CommandContext& context, const CheckOptions& options);

void add_import_options(CLI::App& command, ImportOptions& options, CommandLine& line);
int import_command(CommandContext& context, const ImportOptions& options);

void add_watch_options(CLI::App& command, WatchCommandOptions& options, CommandLine& line);
int watch_command(CommandContext& context, const WatchCommandOptions& options);

}  // namespace metahost
