/*
 * Wraps SQLite's C calls so that a failed open, exec, prepare, bind or step ends in throw_sqlite
 * as an IndexError. The message is read from the connection's last error, so no other call may
 * replace that error before it is read. A Statement keeps a reference to its Connection, which
 * must outlive it. Its cycle is to bind, step until false, then reset before new values are bound.
 */
#include "store_sqlite/sqlite_handle.h"

namespace metahost::index {

void throw_sqlite(sqlite3* db, const std::string& file, const std::string& what) {
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    std::string message = file + ": " + what + ": ";
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    switch (code & 0xff) {
        case SQLITE_FULL: message += "the disk is full"; break;
        case SQLITE_READONLY: message += "the database is read-only"; break;
        case SQLITE_NOTADB: message += "not an index database (not even SQLite)"; break;
        case SQLITE_CORRUPT: message += "the database is corrupt"; break;
        case SQLITE_BUSY: message += "the database is locked by another program"; break;
        case SQLITE_CANTOPEN: message += "cannot open the database"; break;
        default: message += db != nullptr ? sqlite3_errmsg(db) : "out of memory"; break;
    }
    if (db != nullptr && (code & 0xff) == SQLITE_IOERR) message += std::string(" (") + sqlite3_errmsg(db) + ")";
    throw IndexError(message);
}

Connection::Connection(const std::string& file, int flags) : file_(file) {
    const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it holds the error
        // message. A constructor that throws gets no destructor call, so the handle is closed
        // here, after the message has been read.
        sqlite3* failed = db_;
        db_ = nullptr;
        try {
            throw_sqlite(failed, file, "cannot open");
        } catch (...) {
            sqlite3_close(failed);
            throw;
        }
    }
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail("cannot run the index's statements");
}

// When preparing fails SQLite leaves stmt_ null, so the throw leaks nothing although the
// destructor will not run.
Statement::Statement(Connection& db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
        db.fail("cannot prepare a query");
    }
}

Statement& Statement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.fail("cannot bind a value");
    return *this;
}

Statement& Statement::bind_double(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) db_.fail("cannot bind a value");
    return *this;
}

// SQLITE_TRANSIENT has SQLite copy the bytes during the call, so `value` need not live until the
// statement is stepped.
Statement& Statement::bind_text(int index, std::string_view value) {
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        db_.fail("cannot bind a value");
    }
    return *this;
}

Statement& Statement::bind_blob(int index, std::string_view value) {
    // A zero-length blob, not NULL, for empty text.
    const int rc = value.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                                 : sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) db_.fail("cannot bind a value");
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) db_.fail("cannot bind a value");
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Resetting ends the failed execution and still leaves its error on the connection for fail to
    // report.
    sqlite3_reset(stmt_);
    db_.fail(rc == SQLITE_BUSY ? "waited too long for another program's lock" : "a query failed");
}

void Statement::run() {
    while (step()) {
    }
    reset();
}

// sqlite3_reset alone keeps the bound values, hence the second call. Its result is ignored because
// it only repeats an error that step has already thrown.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::column_bytes(int column) const {
    // The blob is fetched before its length, the order SQLite asks for. NULL and a zero-length
    // blob both come back as an empty view; column_null tells them apart.
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return p == nullptr ? std::string_view() : std::string_view(p, static_cast<size_t>(n));
}

}  // namespace metahost::index
