// The index database's own soundness, in time that grows with the database
// and no faster: SQLite's quick check (every page and record well formed),
// then each index of the schema read once, in its order, against one read
// of its table. SQLite's integrity check would look every row up in every
// index instead, which grows faster than the index.
#pragma once

#include <string>
#include <vector>

#include "store_sqlite/sqlite_handle.h"

namespace metahost::index {

// What is wrong with the database `db` reads, each line for the user; none
// when it is sound. A schema other than this program's newest (an index
// read as it is, a changed one) gets SQLite's whole integrity check.
std::vector<std::string> database_problems(Connection& db);

}  // namespace metahost::index
