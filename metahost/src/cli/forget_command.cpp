// metahost forget: remove files and whole trees from the index.
#include "base/diagnostics.h"
#include "cli/command_context.h"
#include "cli/command_table.h"
#include "cli/shared_options.h"
#include "index/index_location.h"

namespace metahost::index {

namespace {

struct ForgetOptions {
    std::vector<std::string> paths;
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
};

// The paths and the choice of index land in `options`; --quiet goes to the shared `line.common`,
// where forget_command reads it back through context.common().
void add_forget_options(CLI::App& command, ForgetOptions& options, CommandLine& line) {
    command.add_option("paths", options.paths, "Files and directories")->required()->type_name("PATH");
    add_db_option(command, options.db, options.source);
    add_quiet_flag(command, line.common.quiet);
}

int forget_command(CommandContext& context, const ForgetOptions& options) {
    const CommonOptions& common = context.common();
    Diagnostics& diagnostics = context.diagnostics();
    try {
        const OpenIndex index = context.open_index(options.db, options.source, Access::ReadWrite);
        const auto& store = index.store;
        std::vector<std::string> paths;
        // The whole list is made absolute before the first removal, because mark_writer takes all
        // of it at once.
        for (const auto& p : options.paths) paths.push_back(absolute_path(p));
        // Named so that it lives to the end of the try block, across every removal; an unnamed
        // result would be destroyed at the end of this statement.
        const auto record = store->mark_writer("forget", paths);
        for (const auto& path : paths) {
            // A count of 0 is reported but is no failure, so the exit status stays kExitOk. A
            // count of 1 reads "forgot 1 file", 3 reads "forgot 3 files".
            const uint64_t n = store->remove_tree(path);
            if (!common.quiet) {
                diagnostics.report(n == 0 ? "nothing stored under " + path
                                          : "forgot " + std::to_string(n) + (n == 1 ? " file" : " files") + " under " + path);
            }
        }
    } catch (const IndexError& e) {
        // An error at one path ends the loop: later paths are not tried, and nothing here undoes
        // the removals before it.
        diagnostics.report(e.what());
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

}  // namespace metahost::index

namespace metahost {

CommandRow forget_row() {
    return command_row("forget", "Remove files and whole directory trees from the index",
                       index::add_forget_options, index::forget_command);
}

}  // namespace metahost
