#include "index/store_module.h"

#include <stdexcept>

#include "private_module.h"

namespace metahost::index {

std::unique_ptr<IndexStore> open_index_store(const std::string& file, Access access) {
    OpenStoreFunction open = nullptr;
    try {
        open = reinterpret_cast<OpenStoreFunction>(private_module_symbol(kIndexModule, kOpenStoreSymbol));
    } catch (const std::runtime_error& e) {
        throw IndexError(file + ": " + e.what());
    }
    return std::unique_ptr<IndexStore>(open(file, access));
}

}  // namespace metahost::index
