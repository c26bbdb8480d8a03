/*
 * A location is matched to a store by asking the rows of one table in order, and the first that
 * recognises it takes it. Connection settings are told from file paths by their form alone,
 * without opening anything. The describing functions work on a copy, so masking a password for a
 * message leaves the location itself usable for connecting.
 */
#include "index/store_backends.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace metahost::index {

namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (const std::string_view p : prefixes) {
        if (text.substr(0, p.size()) == p) return true;
    }
    return false;
}

// The server's connection settings: a URL, or "keyword=value ..." whose
// first word is one of the client library's keywords, so that a file named
// "a=b.db" stays a file.
bool postgresql_location(std::string_view location) {
    if (starts_with_any(location, {"postgresql://", "postgres://"})) return true;
    size_t at = location.find_first_not_of(" \t");
    if (at == std::string_view::npos) return false;
    // The first word must be followed by '=', with blanks allowed between: "host = x" gives the
    // keyword "host". A bare "host" has neither blank nor '=' and stays a path.
    const size_t end = location.find_first_of(" \t=", at);
    if (end == std::string_view::npos) return false;
    const std::string_view keyword = location.substr(at, end - at);
    const size_t equals = location.find_first_not_of(" \t", end);
    if (equals == std::string_view::npos || location[equals] != '=') return false;
    static constexpr std::string_view kKeywords[] = {
        "host", "hostaddr", "port", "dbname", "user", "password", "passfile", "service", "options",
        "connect_timeout", "application_name", "sslmode", "sslrootcert", "sslcert", "sslkey", "target_session_attrs"};
    for (const std::string_view k : kKeywords) {
        if (keyword == k) return true;
    }
    return false;
}

// A URL's "user:secret@" as "user:***@".
void hide_url_password(std::string& location) {
    const size_t scheme = location.find("://");
    if (scheme == std::string::npos) return;
    const size_t authority = scheme + 3;
    const size_t path = location.find_first_of("/?", authority);
    // Takes the last '@' before the path or query, so an '@' within the password does not cut the
    // masking short. `path` is at least `authority`, so path - 1 cannot wrap.
    const size_t at = location.rfind('@', path == std::string::npos ? std::string::npos : path - 1);
    if (at == std::string::npos || at < authority) return;
    const size_t colon = location.find(':', authority);
    // With no colon, `colon` is npos and the test fails. In "u@h:5432" the colon comes after the
    // '@' and belongs to the port, so nothing is replaced; "u:pw@h" becomes "u:***@h".
    if (colon < at) location.replace(colon + 1, at - colon - 1, "***");
}

// Where the value that starts at `value` ends: after its closing quote
// (backslash escapes the next byte), else at a blank or a URL's '&'.
size_t value_end(const std::string& text, size_t value) {
    // `value` must be a valid index; the caller has ruled out npos.
    if (text[value] != '\'') {
        const size_t end = text.find_first_of(" \t&", value);
        return end == std::string::npos ? text.size() : end;
    }
    size_t end = value + 1;
    while (end < text.size() && text[end] != '\'') end += text[end] == '\\' ? 2 : 1;
    // Without a closing quote `end` can stand at or past the end of the text, and the result is
    // held at its size.
    return std::min(end + 1, text.size());
}

// Every "password = VALUE" (a setting, or a URL's parameter) as "password = ***".
void hide_password_settings(std::string& location) {
    constexpr std::string_view kWord = "password";
    // `from` moves past the word before anything else, so each turn makes progress. The search
    // goes on over the replaced text, where a "password" inside the old value is already gone.
    // Longer names that end in the word, such as "sslpassword", are masked too.
    for (size_t from = 0; (from = location.find(kWord, from)) != std::string::npos;) {
        from += kWord.size();
        size_t value = location.find_first_not_of(" \t", from);
        if (value == std::string::npos || location[value] != '=') continue;
        value = location.find_first_not_of(" \t", value + 1);
        if (value == std::string::npos) return;
        location.replace(value, value_end(location, value) - value, "***");
    }
}

// The connection settings without their passwords.
std::string describe_postgresql(const std::string& location) {
    std::string out = location;
    hide_url_password(out);
    hide_password_settings(out);
    return out;
}

bool any_path(std::string_view location) { return !has_url_scheme(location); }

std::string as_given(const std::string& location) { return location; }

#ifdef METAHOST_STORE_POSTGRESQL
constexpr const char* kPostgresqlModule = "index-postgresql.so";
#else
// The row stays in the table with a null module, so such a location is still recognised and
// open_index_store can name the store this build lacks, instead of making a file of that name.
constexpr const char* kPostgresqlModule = nullptr;
#endif

// The order matters: "host=x" has no URL scheme, so any_path would take it too if SQLite came
// first. A URL with another scheme is taken by neither row.
constexpr std::array kBackends = {
    StoreBackend{"PostgreSQL", false, true, postgresql_location, kPostgresqlModule, "metahost_open_postgresql_store",
                 describe_postgresql},
    StoreBackend{"SQLite", true, false, any_path, "index-sqlite.so", "metahost_open_sqlite_store", as_given},
};

}  // namespace

std::span<const StoreBackend> store_backends() { return kBackends; }

bool names_local_files(std::string_view location) {
    for (const StoreBackend& backend : kBackends) {
        if (backend.recognises(location)) return backend.local_files;
    }
    return false;
}

bool has_url_scheme(std::string_view location) {
    const size_t end = location.find("://");
    // The cast is needed because isalpha is undefined for negative char values.
    if (end == std::string_view::npos || end == 0 || std::isalpha(static_cast<unsigned char>(location[0])) == 0) {
        return false;
    }
    for (const char c : location.substr(0, end)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace metahost::index
