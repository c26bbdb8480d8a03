// metahost's index module: the SQLite store, loaded by the commands that use
// the index (see store_module.h).
#include "base/module_entry.h"
#include "index/index_location.h"
#include "index/store_module.h"
#include "store_sqlite/sqlite_files.h"
#include "store_sqlite/sqlite_store.h"

extern "C" __attribute__((visibility("default"))) metahost::index::IndexStore* metahost_open_sqlite_store(
    const std::string& file, const std::string& /*source: always this host*/, metahost::index::Access access, std::string& error) noexcept {
    using namespace metahost::index;
    IndexStore* store = nullptr;
    metahost::at_module_entry(error, [&] {
        if (access == Access::Create) make_index_directory(file);
        refuse_special_files(file);
        store = open_sqlite_store(file, access).release();
    });
    return store;
}

// The module's entry has the type the host calls it by.
static_assert(std::is_same_v<decltype(&metahost_open_sqlite_store), metahost::index::OpenStoreFunction>);
