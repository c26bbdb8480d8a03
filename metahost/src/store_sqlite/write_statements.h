// The statements of the store's write connection, prepared once when the
// store opens. Each is a member after the connection it was prepared on, so
// every one is finalized before the connection closes.
#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "store_sqlite/sqlite_handle.h"

namespace metahost::index {

struct WriteStatements {
    // Prepares them on `db`, with the temporary tables and the SQL function
    // that they use.
    explicit WriteStatements(Connection& db);

    // The insert of `n` value rows, prepared at its first use.
    Statement& insert_values(size_t n);

    Connection& db;
    Statement begin, commit;
    // A batch: its new files, their values and the values' words.
    Statement insert_file, insert_value, insert_word;
    // A stored file (found by find_file) written again in place: its row,
    // its stored values, the values that differ, those it no longer has and
    // their words.
    Statement update_file, stored_values, update_value, delete_values_from, delete_word;
    // Ids of attribute keys and importer states.
    Statement find_key, add_key, find_state, add_state;
    // Removals: a key range, and a directory's entries (in temp.gone).
    Statement delete_tree, delete_roots;
    Statement clear_gone, add_gone, delete_gone;
    // Moves: a tree's keys, a file's id and change time by its key, and
    // what a renamed file keeps of its name.
    Statement move_tree, find_file, delete_name, restamp;
    Statement record_root;

private:
    std::map<size_t, std::unique_ptr<Statement>> insert_values_;  // by the number of rows
};

}  // namespace metahost::index
