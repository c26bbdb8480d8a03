// The index in an SQLite database (WAL mode, full-text words in FTS5).
#pragma once

#include <memory>
#include <string>

#include "index/index_store.h"
#include "store_sqlite/schema_version.h"

namespace metahost::index {

// Opens the index in `file`. Create makes the file (mode 0600) and its
// schema when the file is missing or empty; ReadWrite and ReadOnly refuse
// anything but an index, and leave it untouched. Throws IndexError with a
// message naming the file and the reason.
std::unique_ptr<IndexStore> open_sqlite_store(const std::string& file, Access access);

}  // namespace metahost::index
