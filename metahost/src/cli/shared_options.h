// The options that several commands share, each declared and checked in one
// place so that every command has the same name, help and message for it.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "cli/command_line.h"
#include "engine/exclude_rules.h"

namespace metahost {

// "metahost: MESSAGE" on standard error, and where to read more: the
// command's help when there is one, else the list of commands.
void usage_error(const std::string& message, const CLI::App* command = nullptr);

// The help's layout: usage lines that start with "metahost" and name the
// arguments by their value names (PATH...), then `tail` ("[QUERY...]" for
// words the command takes itself). Commands made after it is set on the
// program take it too.
std::shared_ptr<CLI::Formatter> help_formatter(const std::string& tail = "");

// A validator from a function that gives the problem with a value (empty:
// none). No description: the help shows only the value's name.
CLI::Validator value_check(std::string (*problem)(const std::string&));

// --plugins DIR, repeatable; a directory that is missing or not one is bad usage.
void add_plugins_option(CLI::App& command, CommonOptions& common);
// --db FILE, the index, and --source NAME, whose rows in it the command
// reads and writes.
void add_db_option(CLI::App& command, std::optional<std::string>& db, std::optional<std::string>& source);
// -j,--jobs N, from 1 to kMostJobs; by default the number of cores.
void add_jobs_option(CLI::App& command, size_t& jobs);
// --timeout SECONDS, clamped to kLongestTimeout, with this help; `seconds`
// holds the default.
CLI::Option* add_timeout_option(CLI::App& command, double& seconds, const std::string& help);
// The help of an import's --timeout; `when` begins it ("With --isolate
// (implied): "), or is empty.
std::string worker_timeout_help(const std::string& when);
// --exclude GLOB (repeatable), --no-default-excludes, -x,--one-file-system.
void add_walk_options(CLI::App& command, WalkChoice& walk);
// --plugin-output show|discard|FILE; `common.plugin_output` holds the default.
void add_plugin_output_option(CLI::App& command, CommonOptions& common);
// -q,--quiet: none of metahost's own messages but errors.
void add_quiet_flag(CLI::App& command, bool& quiet);
// --json; `what` says what each line is ("One JSON object per file and line").
CLI::Option* add_json_flag(CLI::App& command, bool& json, const char* what);

}  // namespace metahost
