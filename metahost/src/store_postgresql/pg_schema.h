// The index's tables in a PostgreSQL database, versioned in metahost_meta.
#pragma once

#include <cstdint>

#include "store_postgresql/pg_connection.h"

namespace metahost::index {

inline constexpr int kPgSchemaVersion = 3;

// The version of the index in the database (0: none yet). Refuses a newer
// one, and with `may_make` false a database without an index.
int pg_schema_version(PgConnection& db, bool may_make);

// Makes the tables when the database has none, or brings an older index's
// to this version, in one transaction, under a
// lock that keeps two first runs from making them both. Throws IndexError
// saying so when the role may not make tables.
void prepare_pg_schema(PgConnection& db);

// Makes the searches' indexes when the database has not got them yet:
// the first run of a new index stores its files without them, and makes
// them at its end (a run that was stopped before leaves them to the next).
// Answers whether it made them; a role that does not own the tables may
// not, and is not refused for it. Readers are not blocked meanwhile,
// writers of other runs wait for it.
bool make_pg_search_indexes(PgConnection& db);

// After a run that stored `stored` files: when they are many against what
// the server's statistics last counted (a first index, say), gathers the
// statistics again now, so that the searches right after the run are
// planned for the tables as they are (the server's own upkeep comes up to
// a minute later). Answers whether it did. A role that does not own the
// tables is skipped by the server.
bool refresh_pg_statistics(PgConnection& db, uint64_t stored);

}  // namespace metahost::index
