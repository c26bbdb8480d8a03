// The files of an SQLite index: the database, the companions SQLite keeps
// beside it, and the record of its writers.
#pragma once

#include <string>

#include "index/index_store.h"

namespace metahost::index {

// The database `file` and its companions.
StoreFiles sqlite_files(const std::string& file);

// The database's size and its write-ahead log's.
StoreSize sqlite_size(const std::string& file);

// SQLite opens the database and its companions by name itself: a FIFO or a
// device in their place would have it wait for ever (or read endless
// bytes). Throws IndexError, naming the first such file, without opening
// any.
void refuse_special_files(const std::string& file);

}  // namespace metahost::index
