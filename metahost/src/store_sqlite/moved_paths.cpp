#include "store_sqlite/moved_paths.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "index/path_key.h"
#include "index/stored_line.h"
#include "output.h"

namespace metahost::index {

namespace {

std::string_view bytes_of(sqlite3_value* v) {
    const auto* data = static_cast<const char*>(sqlite3_value_blob(v));
    return {data == nullptr ? "" : data, static_cast<size_t>(sqlite3_value_bytes(v))};
}

void result_bytes(sqlite3_context* context, const std::string& bytes, bool blob) {
    if (blob) {
        sqlite3_result_blob64(context, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    } else {
        sqlite3_result_text64(context, bytes.data(), bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
}

void rebased_key(sqlite3_context* context, int, sqlite3_value** args) {
    const std::string_view key = bytes_of(args[0]);
    const sqlite3_int64 from_length = sqlite3_value_int64(args[1]);
    if (from_length < 0 || static_cast<uint64_t>(from_length) > key.size()) {
        return sqlite3_result_error(context, "metahost_rebased_key: the key is shorter than its old prefix", -1);
    }
    std::string moved(bytes_of(args[2]));
    moved += key.substr(static_cast<size_t>(from_length));
    result_bytes(context, moved, true);
}

void line_at_key(sqlite3_context* context, int, sqlite3_value** args) {
    // No exception may leave a callback of SQLite's.
    try {
        result_bytes(context, line_at(std::string(bytes_of(args[0])), path_of_key(bytes_of(args[1]))), false);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

}  // namespace

std::string line_at(const std::string& line, const std::string& path) {
    // The path keys come first in a result line: only they are written
    // again, the rest is kept byte for byte (a tree's every line passes here).
    nlohmann::ordered_json head;
    head["path"] = path;
    if (!is_utf8(path)) head["path_bytes"] = hex(path);
    std::string moved = json_text(head);
    moved.pop_back();  // its '}'
    const size_t rest = after_path_keys(line);
    if (rest == std::string::npos) return line;  // not a line of ours: left as it is
    moved.append(line, rest, std::string::npos);
    return moved;
}

bool add_move_functions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    return sqlite3_create_function_v2(db, "metahost_rebased_key", 3, flags, nullptr, rebased_key, nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "metahost_line_at", 2, flags, nullptr, line_at_key, nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
}

}  // namespace metahost::index
