#include "index/store_module.h"

#include <stdexcept>
#include <utility>

#include "private_module.h"
#include "regular_file.h"

namespace metahost::index {

namespace {

// SQLite opens the index and its companion files by name itself: a FIFO or a
// device in their place would have it wait for ever (or read endless bytes),
// so they are refused first, without being opened.
void refuse_special_files(const std::string& file) {
    static constexpr std::pair<const char*, const char*> kFiles[] = {
        {"", "an index is one"},
        {"-wal", "the index's write-ahead log"},
        {"-shm", "the index's shared memory"},
        {"-journal", "the index's rollback journal"}};
    for (const auto& [suffix, what] : kFiles) {
        const std::string path = file + suffix;
        if (const std::string why = not_regular_file(path); !why.empty()) {
            throw IndexError(path + ": " + why + " (" + what + "); not touched");
        }
    }
}

}  // namespace

std::unique_ptr<IndexStore> open_index_store(const std::string& file, Access access) {
    refuse_special_files(file);
    OpenStoreFunction open = nullptr;
    try {
        open = reinterpret_cast<OpenStoreFunction>(private_module_symbol(kIndexModule, kOpenStoreSymbol));
    } catch (const std::runtime_error& e) {
        throw IndexError(file + ": " + e.what());
    }
    return std::unique_ptr<IndexStore>(open(file, access));
}

}  // namespace metahost::index
