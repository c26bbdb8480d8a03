/*
 * Carries requests to a PostgreSQL server over one libpq connection and turns its answers into C++
 * values or exceptions. Parameters pass through BoundParams into libpq's parallel arrays, and each
 * answer is owned by a PgResult that clears it. Failures end in fail, which records whether
 * another transaction caused them before it throws. Streaming and COPY hold the connection until
 * libpq has no more results, so both read on to the null result before another request can start.
 */
#include "store_postgresql/pg_connection.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>

#include "index/index_store.h"

namespace metahost::index {

namespace {

constexpr Oid kByteaOid = 17, kInt8Oid = 20, kFloat8Oid = 701;
constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The server's or the client's message on one line: libpq puts its hints
// on lines of their own, which would break the line metahost writes.
std::string message_of(const char* text) {
    // "a\n\tb\n" becomes "a; b": the line end at the back goes first, so no "; " is left hanging.
    std::string m = text == nullptr ? "" : text;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    std::string out;
    for (size_t at = 0; at < m.size(); ++at) {
        if (m[at] != '\n') {
            out += m[at];
            continue;
        }
        while (at + 1 < m.size() && (m[at + 1] == '\t' || m[at + 1] == ' ')) ++at;
        out += "; ";
    }
    return out.empty() ? "no reason given" : out;
}

// Parameters as libpq takes them: bytes in binary (as bytea), numbers as text.
struct BoundParams {
    // The values point into `params`, which must outlive this object unchanged. An empty byte
    // string still has a non-null pointer, so it is bound as an empty bytea and not as NULL.
    explicit BoundParams(const std::vector<PgParam>& params) {
        for (const PgParam& p : params) {
            const bool bytes = p.kind == PgParam::Kind::Bytes;
            types.push_back(bytes ? kByteaOid : p.kind == PgParam::Kind::Double ? kFloat8Oid : kInt8Oid);
            values.push_back(p.kind == PgParam::Kind::Null ? nullptr : p.value.c_str());
            lengths.push_back(static_cast<int>(p.value.size()));
            formats.push_back(bytes ? 1 : 0);
        }
    }
    int count() const { return static_cast<int>(types.size()); }

    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
};

// libpq reports a null result as PGRES_FATAL_ERROR, so running out of memory counts as a failure
// here.
bool succeeded(const PGresult* r) {
    const ExecStatusType status = PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The server refused the request with the error `sqlstate`.
bool failed_with(const PGresult* r, std::string_view sqlstate) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state != nullptr && state == sqlstate;
}

}  // namespace

PgParam PgParam::real(double d) {
    char buffer[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // which fits in 32 characters.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return {Kind::Double, ec == std::errc() ? std::string(buffer, end) : "0"};
}

int64_t PgResult::integer(int row, int col) const {
    const std::string_view t = text(row, col);
    int64_t n = 0;
    // Text that is no number leaves n at 0, and so does a NULL column, whose text is empty.
    std::from_chars(t.data(), t.data() + t.size(), n);
    return n;
}

std::string PgResult::bytes(int row, int col) const {
    const std::string_view t = text(row, col);
    std::string out;
    if (t.size() < 2 || t[0] != '\\' || t[1] != 'x') return out;
    out.reserve((t.size() - 2) / 2);
    for (size_t i = 2; i + 1 < t.size(); i += 2) {
        // Two digits make one byte: "\x4142" gives 4 << 4 | 1 = 0x41, then 0x42, so "AB".
        out += static_cast<char>(hex_value(t[i]) << 4 | hex_value(t[i + 1]));
    }
    return out;
}

int64_t PgBinaryRow::integer(int col) const {
    // A NULL has length 0 and so reads as 0; a narrower integer column would too, so queries must
    // select bigint.
    if (PQgetlength(r_, row_, col) != 8) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row_, col));
    uint64_t n = 0;
    // The most significant byte comes first: six zero bytes, then 1 and 2, give 1 << 8 | 2 = 258.
    for (int i = 0; i < 8; ++i) n = n << 8 | b[i];
    return static_cast<int64_t>(n);
}

uint64_t PgResult::affected() const {
    const char* n = PQcmdTuples(r_.get());
    uint64_t v = 0;
    // libpq gives an empty string for commands that count no rows, which leaves v at 0.
    std::from_chars(n, n + std::char_traits<char>::length(n), v);
    return v;
}

PgConnection::PgConnection(const std::string& conninfo, std::string where)
    : conn_(PQconnectdb(conninfo.c_str()), PQfinish), where_(std::move(where)) {
    if (!conn_) throw IndexError(where_ + ": cannot connect to the index's server: out of memory");
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
        throw IndexError(where_ + ": cannot connect to the index's server: " + message_of(PQerrorMessage(conn_.get())));
    }
    // Notices (a table that exists already, say) are not the user's business.
    PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
}

// Sets lost_to_another_ anew at each failure, so a caller that catches the exception can ask
// whether to run again. Without a result there is no SQLSTATE: the flag is false and the reason is
// the connection's own message.
void PgConnection::fail(const std::string& what, const PGresult* r) const {
    // 40P01: deadlock_detected; 40001: serialization_failure.
    lost_to_another_ = r != nullptr && (failed_with(r, "40P01") || failed_with(r, "40001"));
    std::string reason = r != nullptr ? message_of(PQresultErrorMessage(r)) : message_of(PQerrorMessage(conn_.get()));
    if (reason.starts_with("ERROR:  ")) reason.erase(0, 8);
    if (broken()) reason = "the connection to the server was lost: " + reason;
    throw IndexError(where_ + ": " + what + ": " + reason);
}

PgResult PgConnection::exec(const std::string& sql, const std::vector<PgParam>& params) {
    const BoundParams bound(params);
    // Without parameters, the text may hold several statements.
    PgResult r(params.empty() ? PQexec(conn_.get(), sql.c_str())
                              : PQexecParams(conn_.get(), sql.c_str(), bound.count(), bound.types.data(),
                                             bound.values.data(), bound.lengths.data(), bound.formats.data(), 0));
    if (!succeeded(r.raw())) fail("the index's database refused a request", r.raw());
    return r;
}

std::optional<PgResult> PgConnection::exec_unless_no_table(const std::string& sql) {
    PgResult r(PQexec(conn_.get(), sql.c_str()));
    if (succeeded(r.raw())) return r;
    if (failed_with(r.raw(), "42P01")) return std::nullopt;  // undefined_table
    fail("the index's database refused a request", r.raw());
}

void PgConnection::stream(const std::string& sql, const std::vector<PgParam>& params,
                          const std::function<bool(const PgBinaryRow&)>& each) {
    // Must live until the request is sent, since libpq reads the arrays through plain pointers.
    const BoundParams bound(params);
    if (PQsendQueryParams(conn_.get(), sql.c_str(), bound.count(), bound.types.data(), bound.values.data(),
                          bound.lengths.data(), bound.formats.data(), 1) != 1) {
        fail("cannot send a request to the index's database");
    }
    // Refused, the rows come in one result at the end: read as well.
    PQsetSingleRowMode(conn_.get());
    bool wanted = true;
    std::exception_ptr thrown;
    std::optional<PgResult> failed;
    // Every result is read, whatever happens, until libpq says there is none.
    while (PGresult* raw = PQgetResult(conn_.get())) {
        PgResult r(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status != PGRES_SINGLE_TUPLE && !succeeded(raw)) {
            // Only the first failure is kept, and it is thrown after the loop, when the connection
            // is free again.
            if (!failed) failed.emplace(std::move(r));
            continue;
        }
        // Single-row mode ends with a result of no rows, for which this loop does nothing. The
        // row's views point into r, so `each` must copy what it wants to keep.
        for (int row = 0; wanted && row < r.rows(); ++row) {
            try {
                wanted = each(PgBinaryRow(raw, row));
            } catch (...) {
                thrown = std::current_exception();
                wanted = false;
            }
        }
    }
    // The callback's exception goes before a server failure, as it came from the rows already
    // handed over.
    if (thrown) std::rethrow_exception(thrown);
    if (failed) fail("the index's database refused a request", failed->raw());
}

// Returns the server's final answer unjudged, so that the two callers can treat a taken key
// differently.
PgResult PgConnection::copy(const std::string& sql, const std::string& data) {
    {
        PgResult r(PQexec(conn_.get(), sql.c_str()));
        if (PQresultStatus(r.raw()) != PGRES_COPY_IN) fail("cannot store the batch", r.raw());
    }
    // The binary format's signature (11 bytes), flags and header extension's
    // length (4 zero bytes each), and its trailer.
    static constexpr char kHeader[] = "PGCOPY\n\377\r\n\0" "\0\0\0\0" "\0\0\0\0";
    static_assert(sizeof kHeader - 1 == 19);
    // A 16-bit -1 where a row would have its field count ends the data.
    static constexpr char kTrailer[] = "\377\377";
    const auto put = [&](const char* bytes, size_t n) {
        if (PQputCopyData(conn_.get(), bytes, static_cast<int>(n)) != 1) fail("cannot store the batch");
    };
    put(kHeader, sizeof kHeader - 1);
    constexpr size_t kChunk = size_t{1} << 20;
    // Pieces of 1 MiB keep each length within the int libpq takes: 2.5 MiB goes as 1, 1 and 0.5.
    // Empty data sends just header and trailer, a valid COPY of no rows.
    for (size_t at = 0; at < data.size(); at += kChunk) put(data.data() + at, std::min(kChunk, data.size() - at));
    put(kTrailer, sizeof kTrailer - 1);
    if (PQputCopyEnd(conn_.get(), nullptr) != 1) fail("cannot store the batch");
    // PQputCopyEnd tells only that the end was sent; whether the rows were stored is in this
    // result.
    PgResult r(PQgetResult(conn_.get()));
    while (PGresult* rest = PQgetResult(conn_.get())) PQclear(rest);
    return r;
}

void PgConnection::copy_in(const std::string& sql, const std::string& data) {
    const PgResult r = copy(sql, data);
    if (PQresultStatus(r.raw()) != PGRES_COMMAND_OK) fail("cannot store the batch", r.raw());
}

bool PgConnection::copy_in_unless_taken(const std::string& sql, const std::string& data) {
    const PgResult r = copy(sql, data);
    if (PQresultStatus(r.raw()) == PGRES_COMMAND_OK) return true;
    if (failed_with(r.raw(), "23505")) return false;  // unique_violation
    // fail never returns, so no value is needed after it.
    fail("cannot store the batch", r.raw());
}

}  // namespace metahost::index
