// The index's tables in a PostgreSQL database, versioned in metahost_meta.
#pragma once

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

}  // namespace metahost::index
