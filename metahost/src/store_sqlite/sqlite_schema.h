// The index database's schema, as the steps that bring a database from one
// version to the next. A new database runs every step; an older one the steps
// it lacks, in one transaction.
#pragma once

#include "store_sqlite/schema_version.h"
#include "store_sqlite/sqlite_handle.h"

namespace metahost::index {

// Refuses a database that is not an index or that a newer program made; the
// version it has. An empty database (0: no index yet) only when `may_make`.
int checked_version(Connection& db, bool may_make);

// Brings the schema of `db` to this program's version when it is older, in
// a transaction of its own (a new index when `may_make` and `db` is empty).
// The caller holds the writers' turn.
void bring_schema_up_to_date(Connection& db, bool may_make);

// Brings the schema of `db`, now at `from`, to version `to` (at most the
// newest), inside the caller's transaction. Sets the version.
void upgrade_schema(Connection& db, int from, int to);

}  // namespace metahost::index
