#include "store_sqlite/token_match.h"

#include <string>
#include <vector>

namespace metahost::index {

namespace {

bool ascii_word_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// The tokens of a short text: runs of letters and digits (ASCII case
// folded; other bytes of UTF-8 count as letters).
std::vector<std::string> ascii_tokens(const unsigned char* text, size_t n) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < n) {
        while (at < n && !ascii_word_char(text[at])) ++at;
        std::string token;
        while (at < n && ascii_word_char(text[at])) token += static_cast<char>(lower(text[at++]));
        if (!token.empty()) out.push_back(std::move(token));
    }
    return out;
}

void has_token(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    const auto text = ascii_tokens(sqlite3_value_text(args[0]), static_cast<size_t>(sqlite3_value_bytes(args[0])));
    const auto words = ascii_tokens(sqlite3_value_text(args[1]), static_cast<size_t>(sqlite3_value_bytes(args[1])));
    const bool prefix = sqlite3_value_int(args[2]) != 0;
    if (words.empty()) return sqlite3_result_int(context, 0);
    for (size_t at = 0; at + words.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < words.size() && (text[at + i] == words[i] ||
                                    (prefix && i + 1 == words.size() && text[at + i].starts_with(words[i])))) {
            ++i;
        }
        if (i == words.size()) return sqlite3_result_int(context, 1);
    }
    sqlite3_result_int(context, 0);
}

}  // namespace

bool add_token_function(sqlite3* db) {
    return sqlite3_create_function_v2(db, "metahost_has_token", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      has_token, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace metahost::index
