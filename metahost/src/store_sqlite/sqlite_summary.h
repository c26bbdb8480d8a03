// What `metahost status` shows of an SQLite index: its files counted by
// outcome, importer and content type, and the roots that runs completed.
#pragma once

#include "index/index_store.h"
#include "store_sqlite/sqlite_handle.h"

namespace metahost::index {

// The summary of the index that `db` reads, at schema `version`, from one
// snapshot.
IndexSummary sqlite_summary(Connection& db, int version);

}  // namespace metahost::index
