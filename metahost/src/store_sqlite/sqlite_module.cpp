// metahost's index module: the SQLite store, loaded by the commands that use
// the index (see store_module.h).
#include "index/index_location.h"
#include "store_sqlite/sqlite_store.h"
#include "index/store_module.h"
#include "regular_file.h"

namespace {

using metahost::index::Access;
using metahost::index::IndexError;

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
        if (const std::string why = metahost::not_regular_file(path); !why.empty()) {
            throw IndexError(path + ": " + why + " (" + what + "); not touched");
        }
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) metahost::index::IndexStore* metahost_open_sqlite_store(
    const std::string& file, Access access) {
    if (access == Access::Create) metahost::index::make_index_directory(file);
    refuse_special_files(file);
    return metahost::index::open_sqlite_store(file, access).release();
}

// The module's entry has the type the host calls it by.
static_assert(std::is_same_v<decltype(&metahost_open_sqlite_store), metahost::index::OpenStoreFunction>);
