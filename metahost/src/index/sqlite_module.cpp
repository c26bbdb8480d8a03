// metahost's index module: the SQLite store, loaded by the commands that use
// the index (see store_module.h).
#include "index/sqlite_store.h"
#include "index/store_module.h"

extern "C" __attribute__((visibility("default"))) metahost::index::IndexStore* metahost_open_sqlite_store(
    const std::string& file, metahost::index::Access access) {
    return metahost::index::open_sqlite_store(file, access).release();
}

// The module's entry has the type the host calls it by.
static_assert(std::is_same_v<decltype(&metahost_open_sqlite_store), metahost::index::OpenStoreFunction>);
