// The commands as a table: each one is a row with its name, its line in
// the help, what adds its options to its parser, and what runs it. Each
// command's file holds its options, their builder, its run and its row;
// command_list.h lists the rows (docs/design.md: adding a command).
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "cli/command_line.h"

namespace metahost {

class CommandContext;

// What runs a command with the values its options took.
using CommandRun = std::function<int(CommandContext& context)>;

struct CommandRow {
    const char* name;
    const char* summary;
    // Adds the command's options to `command`, the shared ones' values in
    // `line`; gives what runs it once the line is read.
    std::function<CommandRun(CLI::App& command, CommandLine& line)> add_options;
};

// A row for a command whose options are an `Options`.
template <class Options>
CommandRow command_row(const char* name, const char* summary,
                       void (*add_options)(CLI::App&, Options&, CommandLine&),
                       int (*run)(CommandContext&, const Options&)) {
    return {name, summary, [add_options, run](CLI::App& command, CommandLine& line) -> CommandRun {
                auto options = std::make_shared<Options>();
                add_options(command, *options, line);
                return [options, run](CommandContext& context) { return run(context, *options); };
            }};
}

// Every command, in the order the help lists them.
const std::vector<CommandRow>& command_table();

}  // namespace metahost
