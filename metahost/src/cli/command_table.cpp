#include "cli/command_table.h"

#include "cli/index_commands.h"

namespace metahost {

const std::vector<CommandRow>& command_table() {
    using namespace index;
    static const std::vector<CommandRow> rows = {
        command_row("list", "Show the registered importers and whether each one loads", add_list_options,
                    list_command),
        command_row("check", "Run an importer through the conformance checks a host relies on", add_check_options,
                    check_command),
        command_row("import", "Import the metadata of files; directories are walked recursively",
                    add_import_options, import_command),
        command_row("index", "Import files into the index, and keep it current on later runs", add_index_options,
                    index_command),
        command_row("search",
                    "Print the paths of the indexed files that match QUERY... (the words after the options), in "
                    "path order",
                    add_search_options, search_command),
        command_row("info", "Show what the index holds of each FILE", add_info_options, info_command),
        command_row("status", "Show what the index holds, its roots and who writes it now", add_status_options,
                    status_command),
        command_row("forget", "Remove files and whole directory trees from the index", add_forget_options,
                    forget_command),
        command_row("watch", "Bring the index up to date for directories, then follow their changes until stopped",
                    add_watch_options, watch_command),
    };
    return rows;
}

}  // namespace metahost
