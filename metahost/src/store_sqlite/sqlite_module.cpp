// metahost's index module: the SQLite store, loaded by the commands that use
// the index (see store_module.h).
#include "index/index_location.h"
#include "index/store_module.h"
#include "store_sqlite/sqlite_files.h"
#include "store_sqlite/sqlite_store.h"

extern "C" __attribute__((visibility("default"))) metahost::index::IndexStore* metahost_open_sqlite_store(
    const std::string& file, metahost::index::Access access) {
    using namespace metahost::index;
    if (access == Access::Create) make_index_directory(file);
    refuse_special_files(file);
    return open_sqlite_store(file, access).release();
}

// The module's entry has the type the host calls it by.
static_assert(std::is_same_v<decltype(&metahost_open_sqlite_store), metahost::index::OpenStoreFunction>);
