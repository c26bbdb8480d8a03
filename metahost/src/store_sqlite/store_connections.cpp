#include "store_sqlite/store_connections.h"

#include <sys/stat.h>

#include "store_sqlite/number_key_function.h"
#include "store_sqlite/token_match.h"

namespace metahost::index {

namespace {

// `path` as an SQLite URI's path: the bytes a URI gives a meaning escaped.
std::string uri_path(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '%' || c == '?' || c == '#' || c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += byte;
        }
    }
    return out;
}

// Whether the connection can read the database (the first read opens the
// WAL's files).
bool can_read(Connection& db) {
    return sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

void configure(Connection& db) {
    sqlite3_busy_timeout(db.get(), kBusyMs);
    if (!add_token_function(db.get()) || !add_number_key_function(db.get())) db.fail("cannot set up the connection");
    db.exec("PRAGMA foreign_keys = OFF; PRAGMA temp_store = MEMORY; PRAGMA cache_size = -16384;");
}

std::unique_ptr<Connection> read_connection(const std::string& file, bool* stale) {
    auto db = std::make_unique<Connection>(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    const bool readable = can_read(*db);
    const int code = sqlite3_extended_errcode(db->get()) & 0xff;
    if (!readable && (code == SQLITE_READONLY || code == SQLITE_CANTOPEN)) {
        struct stat st{};
        if (stale != nullptr) *stale = ::stat((file + "-wal").c_str(), &st) == 0 && st.st_size > 0;
        db = std::make_unique<Connection>("file:" + uri_path(file) + "?immutable=1",
                                          SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
    }
    configure(*db);  // what still fails to read fails here, with its reason
    return db;
}

}  // namespace metahost::index
