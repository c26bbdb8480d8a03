// The writers of a shared index, kept by the server: a writer holds an
// advisory lock for each (source, root) it writes, on a connection of its
// own, and a row in metahost_writers that names it (host, pid, command).
// The server drops the lock when the connection ends, however the writer
// ends; a row whose connection is gone is left by a killed writer and
// ignored (and dropped by the next writer).
#pragma once

#include <string>
#include <vector>

#include "index/index_store.h"
#include "store_postgresql/pg_connection.h"

namespace metahost::index {

// Takes each root of `roots` for `source`, or throws IndexError naming the
// writer that holds one. `location`: where to connect.
std::unique_ptr<WriterMark> mark_pg_writer(const std::string& location, const std::string& source,
                                           std::string command, const std::vector<std::string>& roots);

// The writers of `source` that run now, oldest first.
std::vector<RunningWriter> pg_writers(PgConnection& db, const std::string& source);

}  // namespace metahost::index
