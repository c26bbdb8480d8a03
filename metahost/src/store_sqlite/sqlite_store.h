// The index in an SQLite database (WAL mode, full-text words in FTS5).
#pragma once

#include <memory>
#include <string>

#include "index/index_store.h"

namespace metahost::index {

// The schema version this program writes. An older database is upgraded in
// place when opened for writing; a newer one is refused.
inline constexpr int kSchemaVersion = 7;
// The oldest version read without an upgrade: its values are laid out as
// this program's queries read them (later versions only add what a file's
// record holds).
inline constexpr int kOldestReadVersion = 3;

// Opens the index in `file`. Create makes the file (mode 0600) and its
// schema when the file is missing or empty; ReadWrite and ReadOnly refuse
// anything but an index, and leave it untouched. Throws IndexError with a
// message naming the file and the reason.
std::unique_ptr<IndexStore> open_sqlite_store(const std::string& file, Access access);

}  // namespace metahost::index
