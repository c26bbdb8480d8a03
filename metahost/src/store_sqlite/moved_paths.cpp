/*
 * Gives SQLite a function that swaps the leading bytes of a key for others, working on raw bytes
 * so that zero bytes in a key survive.
 */
#include "store_sqlite/moved_paths.h"

#include <string>
#include <string_view>

namespace metahost::index {

namespace {

// SQLite gives a null pointer for an empty blob, which becomes an empty view here. The view lasts
// only as long as the argument's value.
std::string_view bytes_of(sqlite3_value* v) {
    const auto* data = static_cast<const char*>(sqlite3_value_blob(v));
    return {data == nullptr ? "" : data, static_cast<size_t>(sqlite3_value_bytes(v))};
}

void rebased_key(sqlite3_context* context, int, sqlite3_value** args) {
    const std::string_view key = bytes_of(args[0]);
    const sqlite3_int64 from_length = sqlite3_value_int64(args[1]);
    if (from_length < 0 || static_cast<uint64_t>(from_length) > key.size()) {
        return sqlite3_result_error(context, "metahost_rebased_key: the key is shorter than its old prefix", -1);
    }
    // No exception may leave a callback of SQLite's.
    try {
        // With a 10-byte KEY, FROM_LENGTH 4 and a 6-byte TO_KEY, the result is 6 + 6 = 12 bytes;
        // FROM_LENGTH 10 leaves TO_KEY alone.
        std::string moved(bytes_of(args[2]));
        moved += key.substr(static_cast<size_t>(from_length));
        sqlite3_result_blob64(context, moved.data(), moved.size(), SQLITE_TRANSIENT);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

}  // namespace

bool add_move_function(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    return sqlite3_create_function_v2(db, "metahost_rebased_key", 3, flags, nullptr, rebased_key, nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
}

}  // namespace metahost::index
