// A PostgreSQL location as --db, METAHOST_DB or the config file give it: a
// libpq URI (postgresql://[user@]host[:port]/dbname[?...]), with every
// connection parameter libpq takes (service=, several hosts with
// target_session_attrs, sslmode=verify-full, ...) except a password, which
// would show in the process list: it comes from ~/.pgpass or PGPASSFILE.
#pragma once

#include <string>

namespace metahost::index {

// The location, checked. Throws IndexError saying why a location is
// refused (a password in it, or what libpq cannot read), without repeating
// the location when it holds a password.
std::string checked_pg_location(const std::string& location);

}  // namespace metahost::index
