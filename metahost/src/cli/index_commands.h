// The commands on the index: index, search, info, status and forget.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace metahost::index {

struct IndexOptions {
    std::vector<std::string> paths;
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
    WalkChoice walk;
    size_t jobs = 1;
    bool in_process = false;
    double timeout = 60;  // seconds per file in a worker; 0 is no deadline
    bool check = false;
    bool prune = false;  // an empty root loses what is stored under it
};

// What search prints of each file: its path a line, its path ended by a
// NUL, the readable listing, or its stored import --json line.
enum class SearchForm { Paths, Paths0, Long, Json };

struct SearchOptions {
    std::vector<std::string> query;  // joined with spaces
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
    uint64_t limit = 0;  // 0: no limit
    bool count = false;
    SearchForm form = SearchForm::Paths;  // --json: Json, whatever this says
};

struct InfoOptions {
    std::vector<std::string> files;
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
};

struct StatusOptions {
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
};

struct ForgetOptions {
    std::vector<std::string> paths;
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
};

void add_index_options(CLI::App& command, IndexOptions& options, CommandLine& line);
int index_command(CommandContext& context, const IndexOptions& options);

void add_search_options(CLI::App& command, SearchOptions& options, CommandLine& line);
int search_command(CommandContext& context, const SearchOptions& options);

void add_info_options(CLI::App& command, InfoOptions& options, CommandLine& line);
int info_command(CommandContext& context, const InfoOptions& options);

void add_status_options(CLI::App& command, StatusOptions& options, CommandLine& line);
int status_command(CommandContext& context, const StatusOptions& options);

void add_forget_options(CLI::App& command, ForgetOptions& options, CommandLine& line);
int forget_command(CommandContext& context, const ForgetOptions& options);

}  // namespace metahost::index
