// The SQL function that gives the number key of a stored value: the upgrade
// of an older index fills its keys with it, and the files table's own texts
// compare numerically with it.
#pragma once

#include <sqlite3.h>

namespace metahost::index {

// Adds metahost_number_key(X) to the connection: the key (number_key.h) of a
// number, or of a text that is wholly a decimal number; NULL for anything
// else.
bool add_number_key_function(sqlite3* db);

}  // namespace metahost::index
