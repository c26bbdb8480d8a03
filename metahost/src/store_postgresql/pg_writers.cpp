/*
 * Claims roots for one writer in a shared database and tells who is writing. mark_pg_writer opens
 * a connection, takes the advisory locks, and records its rows only once it has them all; it then
 * hands the connection to a PgWriterMark, which keeps the claim for as long as it lives. The locks
 * decide who may write, while the rows only supply the names for holder's message and pg_writers'
 * list.
 */
#include "store_postgresql/pg_writers.h"

#include <unistd.h>

#include <ctime>
#include <map>

#include "base/host_name.h"
#include "index/path_key.h"

namespace metahost::index {

namespace {

// The advisory lock of a (source, root): a hash of both, taken in the
// server so that every writer computes it alike.
constexpr const char* kLockKey = "hashtextextended(encode($1::bytea || '\\x00'::bytea || $2::bytea, 'hex'), 0)";
constexpr const char* kLive = "backend IN (SELECT pid FROM pg_stat_activity)";

class PgWriterMark final : public WriterMark {
public:
    explicit PgWriterMark(std::unique_ptr<PgConnection> db) : db_(std::move(db)) {}
    ~PgWriterMark() override {
        // Best effort: the row of a connection that is gone is ignored anyway.
        try {
            // Runs before db_ is destroyed, so the rows go while the locks are still held. The
            // backend number covers the rows of all the roots at once.
            db_->exec("DELETE FROM metahost_writers WHERE backend = pg_backend_pid()");
        } catch (const IndexError&) {
        }
    }

private:
    std::unique_ptr<PgConnection> db_;  // holds the locks while it is open
};

// Who holds `root`, for the message.
std::string holder(PgConnection& db, const std::string& source, const std::string& root) {
    const PgResult r = db.exec(std::string("SELECT command, host, pid FROM metahost_writers WHERE source = $1 AND "
                                           "root = $2 AND ") + kLive + " ORDER BY since LIMIT 1",
                               {PgParam::bytes(source), PgParam::bytes(walk_key(root))});
    // Locks are taken before rows are written, so a root can be held with no row to name its
    // holder.
    if (r.rows() == 0) return "another writer";
    return "metahost " + std::string(r.text(0, 0)) + " on " + std::string(r.text(0, 1)) + " (pid " +
           std::string(r.text(0, 2)) + ")";
}

}  // namespace

std::unique_ptr<WriterMark> mark_pg_writer(const std::string& location, const std::string& source,
                                           std::string command, const std::vector<std::string>& roots) {
    auto db = std::make_unique<PgConnection>(location, location);
    for (const std::string& root : roots) {
        // Answers at once instead of waiting, and the lock lasts for the session. If the second of
        // two roots is held elsewhere, the throw destroys db, and the first is free again.
        const PgResult got = db->exec(std::string("SELECT pg_try_advisory_lock(") + kLockKey + ")",
                                      {PgParam::bytes(source), PgParam::bytes(walk_key(root))});
        if (got.text(0, 0) != "t") {
            throw IndexError(root + ": " + holder(*db, source, root) + " is writing it in " + location +
                             "; one writer of a root at a time");
        }
    }
    db->exec(std::string("DELETE FROM metahost_writers WHERE NOT ") + kLive);
    const std::string host = host_name();
    for (const std::string& root : roots) {
        // $4 is this process on its own host; pg_backend_pid() is the server's process for this
        // connection, which kLive tests.
        db->exec("INSERT INTO metahost_writers VALUES($1, $2, convert_from($3, 'UTF8'), $4, convert_from($5, 'UTF8'), "
                 "$6, pg_backend_pid())",
                 {PgParam::bytes(source), PgParam::bytes(walk_key(root)), PgParam::bytes(host),
                  PgParam::integer(::getpid()), PgParam::bytes(command),
                  PgParam::integer(static_cast<int64_t>(std::time(nullptr)))});
    }
    return std::make_unique<PgWriterMark>(std::move(db));
}

std::vector<RunningWriter> pg_writers(PgConnection& db, const std::string& source) {
    const PgResult r = db.exec(std::string("SELECT backend, command, pid, since, root FROM metahost_writers WHERE "
                                           "source = $1 AND ") + kLive + " ORDER BY since, backend, root",
                               {PgParam::bytes(source)});
    std::vector<RunningWriter> out;
    std::map<int64_t, size_t> at;  // each connection's writer
    for (int i = 0; i < r.rows(); ++i) {
        // out.size() is the position a new writer will get: for rows of backends 7, 7 and 9, the
        // first two share position 0 and 9 gets 1.
        auto [it, fresh] = at.try_emplace(r.integer(i, 0), out.size());
        if (fresh) {
            out.push_back({std::string(r.text(i, 1)), static_cast<int>(r.integer(i, 2)), {}, r.integer(i, 3)});
        }
        out[it->second].roots.push_back(path_of_key(r.bytes(i, 4)));
    }
    return out;
}

}  // namespace metahost::index
