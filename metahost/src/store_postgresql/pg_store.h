// The index in a PostgreSQL database, which several machines may share:
// each row records its source (the machine that indexed it), and this store
// reads and writes its own source's rows.
#pragma once

#include <memory>
#include <string>

#include "index/index_store.h"

namespace metahost::index {

// Opens the index at `location` (pg_location.h) for `source` (empty: this
// machine's host name). Create makes the tables when the database has none.
// Throws IndexError naming the location and the reason.
std::unique_ptr<IndexStore> open_postgresql_store(const std::string& location, Access access,
                                                  const std::string& source = "");

}  // namespace metahost::index
