// metahost's PostgreSQL module: the PostgreSQL store, loaded only when the
// index's location names a PostgreSQL database (see store_module.h).
#include "base/module_entry.h"
#include "index/store_module.h"
#include "store_postgresql/pg_store.h"

extern "C" __attribute__((visibility("default"))) metahost::index::IndexStore* metahost_open_postgresql_store(
    const std::string& location, const std::string& source, metahost::index::Access access, std::string& error) noexcept {
    metahost::index::IndexStore* store = nullptr;
    metahost::at_module_entry(error, [&] { store = metahost::index::open_postgresql_store(location, access, source).release(); });
    return store;
}

// The module's entry has the type the host calls it by.
static_assert(std::is_same_v<decltype(&metahost_open_postgresql_store), metahost::index::OpenStoreFunction>);
