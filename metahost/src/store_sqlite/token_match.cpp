/*
 * Registers an SQL function through which queries run has_tokens on a column's text.
 */
#include "store_sqlite/token_match.h"

#include <string_view>

#include "index/ascii_tokens.h"

namespace metahost::index {

namespace {

void has_token(sqlite3_context* context, int, sqlite3_value** args) {
    // A null text gives null, not 0, so a WHERE on it drops the row, and so does its NOT.
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    const auto text_of = [](sqlite3_value* v) {
        return std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                static_cast<size_t>(sqlite3_value_bytes(v)));
    };
    sqlite3_result_int(context, has_tokens(text_of(args[0]), text_of(args[1]), sqlite3_value_int(args[2]) != 0) ? 1 : 0);
}

}  // namespace

bool add_token_function(sqlite3* db) {
    // Deterministic: SQLite may reuse a result for equal arguments, so has_token must depend on
    // nothing else.
    return sqlite3_create_function_v2(db, "metahost_has_token", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      has_token, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace metahost::index
