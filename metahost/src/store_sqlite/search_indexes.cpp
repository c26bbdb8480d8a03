#include "store_sqlite/search_indexes.h"

#include "store_sqlite/store_connections.h"

namespace metahost::index {

namespace {

bool has_index(Connection& db, const char* name) {
    Statement s(db, "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1");
    s.bind_text(1, name);
    return s.step();
}

// Runs `body` in a write transaction of `db`, rolled back when it throws.
template <typename Body>
void in_transaction(Connection& db, Body body) {
    db.exec("BEGIN IMMEDIATE");
    try {
        body();
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace

bool lacks_search_indexes(Connection& db) {
    for (const SearchIndex& i : kSearchIndexes) {
        if (!has_index(db, i.name)) return true;
    }
    return false;
}

bool drop_search_indexes_if_empty(Connection& db) {
    bool empty = false;
    in_transaction(db, [&] {
        Statement any(db, "SELECT 1 FROM files LIMIT 1");
        empty = !any.step();
        if (!empty) return;
        for (const SearchIndex& i : kSearchIndexes) {
            db.exec((std::string("DROP INDEX IF EXISTS ") + i.name).c_str());
        }
    });
    return empty;
}

void make_search_indexes(const std::string& file) {
    Connection db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    sqlite3_busy_timeout(db.get(), kBusyMs);
    // The sorts' runs go to temporary files past the cache's 4 MiB, so the
    // memory does not grow with the tree.
    db.exec("PRAGMA temp_store = FILE; PRAGMA cache_size = -4096;");
    in_transaction(db, [&] {
        for (const SearchIndex& i : kSearchIndexes) {
            if (!has_index(db, i.name)) db.exec(i.sql);
        }
    });
}

}  // namespace metahost::index
