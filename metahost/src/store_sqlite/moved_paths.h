// The SQL function that moves stored files to a new path inside one UPDATE
// statement, so that a renamed directory's whole tree moves at once:
//   metahost_rebased_key(KEY, FROM_LENGTH, TO_KEY): TO_KEY followed by the
//     bytes of KEY after its first FROM_LENGTH (a walk key under the old
//     path becomes the same key under the new one).
// A file's path is its key alone: what else is stored of it stays as it is.
#pragma once

#include <sqlite3.h>

namespace metahost::index {

// Registers the function on `db`; false when SQLite refused.
bool add_move_function(sqlite3* db);

}  // namespace metahost::index
