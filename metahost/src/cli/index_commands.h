// metahost index, search, info, status and forget, after the command line has been read.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "base/install_layout.h"

namespace metahost::index {

struct IndexOptions {
    std::vector<std::string> paths;
    std::optional<std::string> db;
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
    uint64_t limit = 0;  // 0: no limit
    bool count = false;
    SearchForm form = SearchForm::Paths;  // --json: Json, whatever this says
};

struct InfoOptions {
    std::vector<std::string> files;
    std::optional<std::string> db;
};

struct StatusOptions {
    std::optional<std::string> db;
};

struct ForgetOptions {
    std::vector<std::string> paths;
    std::optional<std::string> db;
};

int index_command(const CommonOptions& common, const IndexOptions& options, const InstallLayout& layout, FILE* out);
int check_command(const IndexOptions& options, FILE* out);
int search_command(const CommonOptions& common, const SearchOptions& options, FILE* out);
int forget_command(const CommonOptions& common, const ForgetOptions& options);
int info_command(const CommonOptions& common, const InfoOptions& options, FILE* out);
int status_command(const CommonOptions& common, const StatusOptions& options, FILE* out);

}  // namespace metahost::index
