/*
 * Prepares the SQL that changes the index on one connection and keeps it for reuse. The connection
 * first gets the temporary table and the SQL function that some statements name, because SQLite
 * resolves such names when it prepares a statement. The constructor then prepares the fixed
 * statements, while the multi-row value inserts are prepared on demand and cached by row count.
 */
#include "store_sqlite/write_statements.h"

#include <string>

#include "store_sqlite/moved_paths.h"

namespace metahost::index {

namespace {

// What the statements need on `db` before they are prepared.
Connection& set_up(Connection& db) {
    // move_tree calls metahost_rebased_key, and SQLite refuses to prepare a statement that names
    // an unknown function.
    if (!add_move_function(db.get())) db.fail("cannot set up the connection");
    db.exec("CREATE TEMP TABLE IF NOT EXISTS gone(key BLOB)");
    return db;
}

}  // namespace

// Members are initialized in the order the class declares them, whatever the order of this list.
// `db` must therefore stay declared before the statements, so that set_up() has run when the first
// of them is prepared.
WriteStatements::WriteStatements(Connection& w)
    : db(set_up(w)),
      begin(w, "BEGIN IMMEDIATE"),
      commit(w, "COMMIT"),
      // OR IGNORE: the row of a later state of the file stays. Neither this
      // nor a failure needs a statement savepoint: any failure rolls back the
      // whole transaction anyway.
      insert_file(w, "INSERT OR IGNORE INTO files(key, size, mtime_ns, ctime_ns, inode, device, importer_state, "
                     "status, content_type, importer, fields, indexed_ns) "
                     "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"),
      insert_value(w, "INSERT INTO attrs(file, seq, key, number, text) VALUES(?1, ?2, ?3, ?4, ?5)"),
      insert_word(w, "INSERT INTO words(rowid, text) VALUES(?1, ?2)"),
      update_file(w, "UPDATE files SET size = ?2, mtime_ns = ?3, ctime_ns = ?4, inode = ?5, device = ?6, "
                     "importer_state = ?7, status = ?8, content_type = ?9, importer = ?10, fields = ?11, "
                     "indexed_ns = ?12 WHERE id = ?1"),
      stored_values(w, "SELECT seq, key, number, text FROM attrs WHERE file = ?1 ORDER BY seq"),
      update_value(w, "UPDATE attrs SET key = ?3, number = ?4, text = ?5 WHERE file = ?1 AND seq = ?2"),
      delete_values_from(w, "DELETE FROM attrs WHERE file = ?1 AND seq >= ?2"),  // their words go with them
      delete_word(w, "INSERT INTO words(words, rowid, text) VALUES('delete', ?1, ?2)"),
      find_key(w, "SELECT id FROM keys WHERE name = ?1"),
      add_key(w, "INSERT INTO keys(name) VALUES(?1)"),
      find_state(w, "SELECT id FROM importer_states WHERE identity = ?1"),
      add_state(w, "INSERT INTO importer_states(identity) VALUES(?1)"),
      delete_tree(w, "DELETE FROM files WHERE key >= ?1 AND key < ?2 AND ctime_ns < ?3"),
      delete_roots(w, "DELETE FROM roots WHERE key >= ?1 AND key < ?2 AND completed_ns < ?3"),
      clear_gone(w, "DELETE FROM temp.gone"),
      add_gone(w, "INSERT INTO temp.gone VALUES(?1)"),
      delete_gone(w, "DELETE FROM files WHERE key IN (SELECT key FROM temp.gone) AND ctime_ns < ?1"),
      move_tree(w, "UPDATE files SET key = metahost_rebased_key(key, ?1, ?2) WHERE key = ?3 OR "
                   "(key >= ?4 AND key < ?5)"),
      find_file(w, "SELECT id, ctime_ns FROM files WHERE key = ?1"),
      delete_name(w, "DELETE FROM attrs WHERE file = ?1 AND seq = 0"),
      restamp(w, "UPDATE files SET ctime_ns = ?1 WHERE id = ?2 AND size = ?3 AND mtime_ns = ?4 AND inode = ?5 "
                 "AND device = ?6"),
      record_root(w, "INSERT INTO roots(key, completed_ns) VALUES(?1, ?2) "
                     "ON CONFLICT(key) DO UPDATE SET completed_ns = excluded.completed_ns") {}

// Plain ? parameters are numbered from 1 in order, so row i (from 0) takes 5*i + 1 to 5*i + 5:
// with n = 3 the last row takes 11 to 15. `n` must be at least 1, since SQL that ends after VALUES
// does not prepare.
Statement& WriteStatements::insert_values(size_t n) {
    // The slot stays null if preparing throws, so a later call tries again.
    auto& slot = insert_values_[n];
    if (!slot) {
        std::string sql = "INSERT OR FAIL INTO attrs(file, seq, key, number, text) VALUES ";  // OR FAIL: as for files
        for (size_t i = 0; i < n; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
        slot = std::make_unique<Statement>(db, sql.c_str());
    }
    return *slot;
}

}  // namespace metahost::index
