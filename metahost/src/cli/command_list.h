// Every command, in the order the help lists them: one line each, naming a
// command whose file defines its row as `CommandRow NAME_row()`. Only
// command_table.cpp reads this list, once for the rows' declarations and
// once for the table, each time with its own METAHOST_COMMAND.
METAHOST_COMMAND(list)
METAHOST_COMMAND(check)
METAHOST_COMMAND(import)
METAHOST_COMMAND(index)
METAHOST_COMMAND(search)
METAHOST_COMMAND(info)
METAHOST_COMMAND(status)
METAHOST_COMMAND(forget)
METAHOST_COMMAND(watch)
