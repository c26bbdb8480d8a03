// The command lines of the commands on the index: index, search, info, status and forget.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

#include "cli/index_commands.h"

namespace metahost::index {

struct IndexCli {
    CLI::App* index = nullptr;
    CLI::App* search = nullptr;
    CLI::App* forget = nullptr;
    CLI::App* info = nullptr;
    CLI::App* status = nullptr;
    IndexOptions index_options;
    SearchOptions search_options;
    ForgetOptions forget_options;
    InfoOptions info_options;
    StatusOptions status_options;
};

// Whether the parser is to have the command of this name.
using WantedCommand = std::function<bool(const char* name)>;

// Adds those of the index's subcommands that `wanted` names to `app`; their
// options land in `cli` and `common`. `jobs`: the default thread count.
void add_index_commands(CLI::App& app, CommonOptions& common, IndexCli& cli, size_t jobs,
                        const WantedCommand& wanted);

// Runs the one of them that was chosen; nothing when none was.
std::optional<int> run_index_commands(const IndexCli& cli, const CommonOptions& common, const InstallLayout& layout,
                                      FILE* out);

}  // namespace metahost::index
