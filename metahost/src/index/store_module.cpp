/*
 * Opens a store through a function looked up by name in its backend's module. Refusals that need
 * no module come first, so no library is loaded for them; then come the lookup and the call. Each
 * failure handled here leaves as an IndexError. location.backend must be set, as it is
 * dereferenced unchecked.
 */
#include "index/store_module.h"

#include <stdexcept>

#include "base/host_name.h"
#include "base/private_module.h"

namespace metahost::index {

std::unique_ptr<IndexStore> open_index_store(const StoreLocation& location, Access access) {
    const StoreBackend& backend = *location.backend;
    if (backend.module == nullptr) {
        throw IndexError(location.described() + ": this metahost was built without the " + backend.name +
                         " index store");
    }
    if (!backend.sources && !location.source.empty() && location.source != host_name()) {
        throw IndexError(location.described() + ": --source " + location.source + ": the " + backend.name +
                         " index keeps this machine's files only (source " + host_name() +
                         "); other sources need a shared index");
    }
    OpenStoreFunction open = nullptr;
    try {
        open = reinterpret_cast<OpenStoreFunction>(private_module_symbol(backend.module, backend.open_symbol));
    } catch (const std::runtime_error& e) {
        throw IndexError(location.described() + ": " + e.what());
    }
    std::string error;
    // The raw pointer is owned from the moment it is returned. Null means failure, and the
    // module's own reason is preferred to the general message.
    std::unique_ptr<IndexStore> store(open(location.text, location.source, access, error));
    if (store == nullptr) {
        throw IndexError(error.empty() ? location.described() + ": the index could not be opened" : error);
    }
    return store;
}

}  // namespace metahost::index
