// The store's connections to the index database: how each is set up, and the
// read connections that lookups, streams, queries and checks read through.
#pragma once

#include <memory>
#include <string>

#include "store_sqlite/sqlite_handle.h"

namespace metahost::index {

// How long a connection of the store waits for a lock another holds.
inline constexpr int kBusyMs = 10'000;

// Sets up a connection of the store: its wait for other writers' locks, the
// SQL functions that queries call, and its caches.
void configure(Connection& db);

// A read connection. A reader that may not write beside the index cannot
// make the shared memory file that WAL mode reads through; the database file
// is then read as it is (immutable). When no WAL file is there, no writer
// has the index open and nothing waits to be checkpointed: the file is the
// whole index. When one is there without its shared memory file (a
// snapshot, a read-only copy), what it holds is not seen: `stale` is set.
// Where both are there, SQLite reads them without writing.
std::unique_ptr<Connection> read_connection(const std::string& file, bool* stale = nullptr);

}  // namespace metahost::index
