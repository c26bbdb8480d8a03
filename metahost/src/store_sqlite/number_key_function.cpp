/*
 * Lets SQL statements call number_key, picking its overload by the type SQLite holds the value in.
 */
#include "store_sqlite/number_key_function.h"

#include "index/number_key.h"

namespace metahost::index {

namespace {

void number_key_sql(sqlite3_context* context, int, sqlite3_value** args) {
    std::optional<std::string> key;
    switch (sqlite3_value_type(args[0])) {
        case SQLITE_INTEGER: key = number_key(static_cast<int64_t>(sqlite3_value_int64(args[0]))); break;
        case SQLITE_FLOAT: key = number_key(sqlite3_value_double(args[0])); break;
        case SQLITE_TEXT: {
            // The text is fetched before its length, since fetching may convert it and change the
            // byte count.
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
            key = number_key(std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(args[0]))));
            break;
        }
        // NULL and blobs leave the key unset, so they give NULL, as does a text number_key
        // refuses.
        default: break;
    }
    if (!key) return sqlite3_result_null(context);
    // SQLite must copy the bytes, as key is gone on return.
    sqlite3_result_blob64(context, key->data(), key->size(), SQLITE_TRANSIENT);
}

}  // namespace

bool add_number_key_function(sqlite3* db) {
    return sqlite3_create_function_v2(db, "metahost_number_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      number_key_sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace metahost::index
