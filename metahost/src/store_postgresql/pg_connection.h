// One libpq connection and its results, with every failure thrown as
// IndexError. Parameters are always bound, never written into the SQL:
// texts and byte strings go in binary (as bytea), numbers as text.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metahost::index {

// A bound parameter: bytes (bytea), a 64-bit integer or a double.
struct PgParam {
    enum class Kind { Bytes, Int, Double, Null } kind = Kind::Null;
    std::string value;  // the bytes, or the number as text

    static PgParam bytes(std::string_view b) { return {Kind::Bytes, std::string(b)}; }
    static PgParam integer(int64_t n) { return {Kind::Int, std::to_string(n)}; }
    static PgParam real(double d);
    static PgParam text_or_null(const std::optional<std::string>& t) {
        return t ? bytes(*t) : PgParam{};
    }
};

class PgResult {
public:
    explicit PgResult(PGresult* r) : r_(r, PQclear) {}
    int rows() const { return PQntuples(r_.get()); }
    bool null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
    std::string_view text(int row, int col) const {
        return {PQgetvalue(r_.get(), row, col), static_cast<size_t>(PQgetlength(r_.get(), row, col))};
    }
    int64_t integer(int row, int col) const;
    // A bytea column (in its hex text form) as its bytes.
    std::string bytes(int row, int col) const;
    // Rows a command touched.
    uint64_t affected() const;
    const PGresult* raw() const { return r_.get(); }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> r_;
};

// One row of a result read in binary form: bytea and text columns as their
// bytes, bigint columns as eight bytes in network order.
class PgBinaryRow {
public:
    PgBinaryRow(const PGresult* r, int row) : r_(r), row_(row) {}
    std::string_view bytes(int col) const {
        return {PQgetvalue(r_, row_, col), static_cast<size_t>(PQgetlength(r_, row_, col))};
    }
    int64_t integer(int col) const;

private:
    const PGresult* r_;
    int row_;
};

class PgConnection {
public:
    // `conninfo`: a libpq connection string or URI; `where`: how messages
    // name the database. Throws IndexError when the server cannot be reached.
    PgConnection(const std::string& conninfo, std::string where);
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    PgResult exec(const std::string& sql, const std::vector<PgParam>& params = {});
    // `sql` as exec runs it, or nothing when it names a table the database
    // does not have (outside a transaction: the error ends one).
    std::optional<PgResult> exec_unless_no_table(const std::string& sql);
    // Runs one statement, handing each row to `each` as the server sends it
    // (binary, one row at a time, so the rows are never all in memory); the
    // statement's one snapshot covers every row. `each` answers false to
    // stop: the rest are read and dropped, since the connection cannot take
    // another request before. A failure, or an exception of `each`, leaves
    // the connection ready for the next request.
    void stream(const std::string& sql, const std::vector<PgParam>& params,
                const std::function<bool(const PgBinaryRow&)>& each);
    // COPY ... FROM STDIN (FORMAT binary) with `data`, rows in COPY's binary
    // format (CopyRow in pg_batch.h); the header and trailer are added here.
    void copy_in(const std::string& sql, const std::string& data);
    // The same, but answers false when a row would take a key that a unique
    // index holds already: nothing is stored then, and the transaction is in
    // error until rolled back (to a savepoint taken before).
    bool copy_in_unless_taken(const std::string& sql, const std::string& data);
    const std::string& where() const { return where_; }
    // The connection is gone (the server went away or dropped it).
    bool broken() const { return PQstatus(conn_.get()) != CONNECTION_OK; }
    // The last request failed in a deadlock with another transaction, or
    // could not be serialized with one: run again, it may succeed.
    bool lost_to_another() const { return lost_to_another_; }

    [[noreturn]] void fail(const std::string& what, const PGresult* r = nullptr) const;

private:
    // Sends `data` to COPY `sql`; the server's answer.
    PgResult copy(const std::string& sql, const std::string& data);

    std::unique_ptr<PGconn, void (*)(PGconn*)> conn_;
    std::string where_;
    mutable bool lost_to_another_ = false;
};

}  // namespace metahost::index
