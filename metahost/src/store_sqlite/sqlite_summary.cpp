/*
 * Gathers an index's file counts through grouped SQL queries into one IndexSummary. The helpers
 * run on the caller's connection inside the transaction that sqlite_summary begins, so they share
 * its snapshot, and the connection must not be in a transaction already.
 */
#include "store_sqlite/sqlite_summary.h"

#include <string>

#include "index/path_key.h"

namespace metahost::index {

namespace {

// The files of each value of `column` (a column of files, named here only),
// most first; at most `limit` (0: all).
std::vector<NamedCount> counts_by(Connection& db, const char* column, size_t limit) {
    // A column name cannot be bound as a parameter, so it is pasted in. Equal counts are ordered
    // by value, which keeps a limited list repeatable.
    std::string sql = std::string("SELECT ") + column + ", count(*) AS n FROM files GROUP BY 1 ORDER BY n DESC, 1";
    if (limit != 0) sql += " LIMIT " + std::to_string(limit);
    Statement s(db, sql.c_str());
    std::vector<NamedCount> out;
    while (s.step()) {
        NamedCount c;
        // GROUP BY puts all nulls in one group; its name is left unset.
        if (!s.column_null(0)) c.name = std::string(s.column_bytes(0));
        c.files = static_cast<uint64_t>(s.column_int(1));
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<RootRun> root_runs(Connection& db) {
    Statement roots(db, "SELECT key, completed_ns FROM roots ORDER BY key");
    Statement files(db, "SELECT count(*) FROM files WHERE key >= ?1 AND key < ?2");
    std::vector<RootRun> out;
    while (roots.step()) {
        RootRun r;
        r.path = path_of_key(roots.column_bytes(0));
        r.completed_ns = roots.column_int(1);
        const KeyRange range = subtree_range(r.path);
        files.bind_blob(1, range.low).bind_blob(2, range.high);
        r.files = files.step() ? static_cast<uint64_t>(files.column_int(0)) : 0;
        // A stepped statement must be reset before the next root's range can be bound.
        files.reset();
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

IndexSummary sqlite_summary(Connection& db, int version) {
    db.exec("BEGIN");  // one snapshot for every count
    IndexSummary out;
    out.version = version;
    {
        Statement s(db, "SELECT status, count(*) FROM files GROUP BY status");
        while (s.step()) {
            const int64_t status = s.column_int(0);
            const auto n = static_cast<uint64_t>(s.column_int(1));
            out.files += n;
            // A status out of range still counts in the total, so by_status can add up to less
            // than files.
            if (status >= 0 && status < static_cast<int64_t>(kStatusCount)) out.by_status[static_cast<size_t>(status)] += n;
        }
    }
    out.by_importer = counts_by(db, "importer", 0);
    out.by_type = counts_by(db, "content_type", kTopTypes);
    {
        // by_type stops at kTopTypes, so the number of types needs its own query; DISTINCT leaves
        // nulls out.
        Statement s(db, "SELECT count(DISTINCT content_type) FROM files");
        out.types = s.step() ? static_cast<uint64_t>(s.column_int(0)) : 0;
    }
    if (version >= 5) out.roots = root_runs(db);
    db.exec("COMMIT");
    return out;
}

}  // namespace metahost::index
