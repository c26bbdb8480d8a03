// The index's store as the commands open it: the SQLite store, from
// metahost's index module (only the index commands load SQLite).
#pragma once

#include <memory>
#include <string>

#include "index/index_store.h"

namespace metahost::index {

// The entry point the index module exports: open_sqlite_store's store,
// released to the caller. Throws what open_sqlite_store throws.
using OpenStoreFunction = IndexStore* (*)(const std::string& file, Access access);
inline constexpr char kIndexModule[] = "index-sqlite.so";
inline constexpr char kOpenStoreSymbol[] = "metahost_open_sqlite_store";

// Opens the index in `file` as open_sqlite_store does (see sqlite_store.h).
// Throws IndexError, also when the index module cannot be loaded.
std::unique_ptr<IndexStore> open_index_store(const std::string& file, Access access);

}  // namespace metahost::index
