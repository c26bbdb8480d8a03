// Small owners of SQLite's handles: a connection and a prepared statement,
// with the binding and stepping the index uses. Every failure is thrown as
// IndexError with the database's message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "index/index_store.h"

namespace metahost::index {

// "FILE: WHAT: SQLite's message" for a failed call on `db`.
[[noreturn]] void throw_sqlite(sqlite3* db, const std::string& file, const std::string& what);

class Connection {
public:
    // Opens `file` with SQLITE_OPEN_* `flags`; throws IndexError.
    Connection(const std::string& file, int flags);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* get() const { return db_; }
    const std::string& file() const { return file_; }
    // Runs statements without results (no values bound).
    void exec(const char* sql);
    [[noreturn]] void fail(const std::string& what) const { throw_sqlite(db_, file_, what); }

private:
    sqlite3* db_ = nullptr;
    std::string file_;
};

class Statement {
public:
    Statement(Connection& db, const char* sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    // Parameters count from 1.
    Statement& bind(int index, int64_t value);
    Statement& bind_double(int index, double value);
    Statement& bind_text(int index, std::string_view value);
    Statement& bind_blob(int index, std::string_view value);
    Statement& bind_null(int index);

    // Answers true while there is a row; throws on failure.
    bool step();
    // Runs to completion (a statement without rows), then resets.
    void run();
    // Ready for new values.
    void reset();

    int64_t column_int(int column) const { return sqlite3_column_int64(stmt_, column); }
    double column_double(int column) const { return sqlite3_column_double(stmt_, column); }
    bool column_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    // Text or blob bytes, valid until the next step or reset.
    std::string_view column_bytes(int column) const;

    sqlite3_stmt* get() const { return stmt_; }

private:
    Connection& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A statement's use for a scope: reset when the scope ends, also when an
// exception leaves it, so that no statement stays in the middle of its rows
// (holding its connection's read of the database) or keeps its values.
class StatementUse {
public:
    explicit StatementUse(Statement& s) : s_(s) {}
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    ~StatementUse() { s_.reset(); }

    Statement& operator*() const { return s_; }
    Statement* operator->() const { return &s_; }

private:
    Statement& s_;
};

}  // namespace metahost::index
