// The index database's schema, as the steps that bring a database from one
// version to the next. A new database runs every step; an older one the steps
// it lacks, in one transaction.
#pragma once

#include "store_sqlite/sqlite_handle.h"

namespace metahost::index {

// Marks a database as this program's index (PRAGMA application_id).
inline constexpr int kApplicationId = 0x4d48'4958;

// Brings the schema of `db`, now at `from`, to version `to` (at most the
// newest), inside the caller's transaction. Sets the version.
void upgrade_schema(Connection& db, int from, int to);

}  // namespace metahost::index
