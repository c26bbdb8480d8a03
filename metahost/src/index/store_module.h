// The index's store as the commands open it: from the private module of
// the store its location names (store_backends.h), so that only the index
// commands load a database library.
#pragma once

#include <memory>
#include <string>

#include "index/index_location.h"
#include "index/index_store.h"

namespace metahost::index {

// The entry point a store's module exports: the store at `location` (the
// location's text) for the rows of `source` (empty: this host's), released
// to the caller; null with the reason in
// `error` when it cannot be opened (no exception leaves the module).
using OpenStoreFunction = IndexStore* (*)(const std::string& location, const std::string& source, Access access,
                                         std::string& error) noexcept;

// Opens the index at `location`. Throws IndexError for a source other than
// this host's on a store that keeps one machine's files, also when the store's
// module cannot be loaded and when this metahost was built without the store
// (then nothing is made).
std::unique_ptr<IndexStore> open_index_store(const StoreLocation& location, Access access);

}  // namespace metahost::index
