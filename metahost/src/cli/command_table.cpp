#include "cli/command_table.h"

namespace metahost {

// The rows, each defined in its command's file.
#define METAHOST_COMMAND(name) CommandRow name##_row();
#include "cli/command_list.h"
#undef METAHOST_COMMAND

const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> rows = {
#define METAHOST_COMMAND(name) name##_row(),
#include "cli/command_list.h"
#undef METAHOST_COMMAND
    };
    return rows;
}

}  // namespace metahost
