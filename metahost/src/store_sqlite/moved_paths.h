// SQL functions that move stored files to a new path inside one UPDATE
// statement, so that a renamed directory's whole tree moves at once:
//   metahost_rebased_key(KEY, FROM_LENGTH, TO_KEY): TO_KEY followed by the
//     bytes of KEY after its first FROM_LENGTH (a walk key under the old
//     path becomes the same key under the new one);
//   metahost_line_at(LINE, KEY): the stored result line LINE with its path
//     (and the path's bytes when it is not UTF-8) set to KEY's path.
#pragma once

#include <sqlite3.h>

#include <string>

namespace metahost::index {

// Registers both functions on `db`; false when SQLite refused.
bool add_move_functions(sqlite3* db);

// The result line `line` as it reads for a file at `path` (for the SQL
// function, and for tests).
std::string line_at(const std::string& line, const std::string& path);

}  // namespace metahost::index
