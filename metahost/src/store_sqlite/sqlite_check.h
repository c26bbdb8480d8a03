// index --check on an SQLite index: the database's own integrity check, then
// the index's consistency checks, each a count of the rows it finds wrong.
#pragma once

#include "index/index_store.h"
#include "store_sqlite/sqlite_handle.h"

namespace metahost::index {

// Checks the index that `db` reads; `fields_column` is the column of files f
// that holds each file's stored line (its name differs in older indexes).
CheckReport check_sqlite_index(Connection& db, const char* fields_column);

}  // namespace metahost::index
