// The index in PostgreSQL. One connection makes every write but the batches
// of new files, each call one transaction; those go on two connections of
// their own, two batches on the server at once (pg_lanes.h). Lookups,
// queries and counts share a read connection, one at a time (a query's rows
// stream in from one statement, and calls its callback makes meanwhile take
// another); each stream of a tree opens its own, reading one snapshot
// through a cursor.
// A batch of files not stored yet is copied straight into the tables; one
// with a file stored before, by COPY into temporary tables and merged by a
// few statements, whatever its size.
#include "base/host_name.h"
#include "store_postgresql/pg_store.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "index/stored_line.h"
#include "host/full_io.h"
#include "index/number_key.h"
#include "index/path_key.h"
#include "index/stored_values.h"
#include "index/tree_writes.h"
#include "store_postgresql/pg_batch.h"
#include "store_postgresql/pg_lanes.h"
#include "store_postgresql/pg_location.h"
#include "store_postgresql/pg_query.h"
#include "store_postgresql/pg_schema.h"
#include "store_postgresql/pg_writers.h"
#include "base/time_text.h"

namespace metahost::index {

namespace {

constexpr int kFetchRows = 1000;
// Attempts to connect again after the writer's connection was lost, 0.2 s
// apart at first, each pause twice the one before (some 12 s in all).
constexpr int kReconnects = 6;
// Times a transaction is run again after a deadlock or a serialization
// failure with another (the other batch in flight, another writer).
constexpr int kRaces = 10;

PgParam param_of(const SqlValue& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return PgParam::bytes(*text);
    if (const auto* blob = std::get_if<Blob>(&v)) return PgParam::bytes(blob->bytes);
    if (const auto* d = std::get_if<double>(&v)) return PgParam::real(*d);
    return PgParam::integer(std::get<int64_t>(v));
}

Status status_of(int64_t n) {
    return n >= 0 && n < static_cast<int64_t>(kStatusCount) ? static_cast<Status>(n) : Status::Unsupported;
}

// `delete_files` (a DELETE of files f) with the files' values and words,
// in one statement; it answers how many files went. The values and words
// are removed here rather than by foreign keys, whose checks would cost
// every row of every batch stored.
std::string deleting_files(const std::string& delete_files) {
    return "WITH gone AS (" + delete_files +
           " RETURNING f.id), gone_values AS (DELETE FROM attrs WHERE file IN (SELECT id FROM gone)), "
           "gone_words AS (DELETE FROM words WHERE file IN (SELECT id FROM gone)) SELECT count(*) FROM gone";
}

// The staged files that are not stored yet go in, in key order (which keeps
// the index's pages in step); it answers their ids.
constexpr const char* kInsertStaged =
    "INSERT INTO files SELECT * FROM staged_files ORDER BY key ON CONFLICT DO NOTHING RETURNING id";

// The stored files of an older state than a staged one, found one staged
// file at a time by the (source, key) index: a join the planner could make
// would read every stored file, for each batch.
constexpr const char* kDeleteOlder =
    "DELETE FROM files f WHERE f.id = ANY(ARRAY(SELECT o.id FROM staged_files s CROSS JOIN LATERAL "
    "(SELECT g.id FROM files g WHERE g.source = s.source AND g.key = s.key AND g.ctime_ns <= s.ctime_ns AND "
    "g.id <> s.id LIMIT 1) o))";

std::unordered_set<int64_t> inserted(const PgResult& ids) {
    std::unordered_set<int64_t> out;
    for (int i = 0; i < ids.rows(); ++i) out.insert(ids.integer(i, 0));
    return out;
}

constexpr const char* kStateColumns = "size, mtime_ns, ctime_ns, inode, device, status, importer_id, key";

StoredState state_of(const PgResult& r, int row) {
    StoredState st;
    st.stamp = {r.integer(row, 0), r.integer(row, 1), r.integer(row, 2), static_cast<uint64_t>(r.integer(row, 3)),
                static_cast<uint64_t>(r.integer(row, 4))};
    st.status = status_of(r.integer(row, 5));
    st.importer_id = std::string(r.text(row, 6));
    st.path = path_of_key(r.bytes(row, 7));
    return st;
}

class PostgresStore final : public TreeWritingStore {
public:
    PostgresStore(const std::string& location, Access access, std::string source)
        : location_(checked_pg_location(location)), source_(source.empty() ? host_name() : std::move(source)) {
        readers_.push_back(connect());
        if (access == Access::ReadOnly) {
            version_ = pg_schema_version(reader(), false);
            return;
        }
        writer_ = connect();
        // An older index is brought up to date by any writer; only Create makes one.
        if (access == Access::Create || pg_schema_version(*writer_, false) < kPgSchemaVersion) {
            prepare_pg_schema(*writer_);
        }
        version_ = pg_schema_version(*writer_, false);
        stage_tables(*writer_);
        try {
            // Whether the role may write: asked now, not at the first batch.
            writer_->exec("SELECT 1 FROM files WHERE false FOR UPDATE");
        } catch (const IndexError&) {
            throw IndexError(location_ + ": the role may read the index but not write it (it needs INSERT, UPDATE "
                                         "and DELETE on the index's tables)");
        }
    }

    ~PostgresStore() override {
        // The batches still in flight are waited for; a failure that no
        // call was left to throw is told here rather than lost (both lanes
        // may fail alike: the server went away, say).
        while (!lanes_.empty()) {
            try {
                settle_oldest();
            } catch (const std::exception& e) {
                if (e.what() == thrown_) continue;
                const std::string line = std::string("metahost: ") + e.what() + "\n";
                host::write_full(STDERR_FILENO, line.data(), line.size());
            }
        }
    }
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    void upsert(const std::vector<Outcome>& batch) override {
        std::lock_guard guard(write_lock_);
        send(batch);
        settle_all();
    }

    void upsert_ahead(const std::vector<Outcome>& batch) override {
        std::lock_guard guard(write_lock_);
        send(batch);
    }

    void settle() override {
        std::lock_guard guard(write_lock_);
        settle_all();
    }

protected:
    // The steps of removing and moving trees (tree_writes.h), in this store's SQL.
    void write_transaction(const std::function<void()>& body) override {
        settle_all();
        write_in_transaction([&](PgConnection&) { body(); });
    }

    uint64_t delete_files_in(const KeyRange& keys, RemovalGuard guard) override {
        return static_cast<uint64_t>(
            writable()
                .exec(deleting_files("DELETE FROM files f WHERE source = $1 AND key >= $2 AND key < $3 AND "
                                     "ctime_ns < $4"),
                      {PgParam::bytes(source_), PgParam::bytes(keys.low), PgParam::bytes(keys.high),
                       PgParam::integer(guard.changed_from_ns)})
                .integer(0, 0));
    }

    void delete_roots_in(const KeyRange& keys, RemovalGuard guard) override {
        writable().exec("DELETE FROM roots WHERE source = $1 AND key >= $2 AND key < $3 AND completed_ns < $4",
                        {PgParam::bytes(source_), PgParam::bytes(keys.low), PgParam::bytes(keys.high),
                         PgParam::integer(guard.changed_from_ns)});
    }

    uint64_t delete_files_at(const std::vector<std::string>& keys, RemovalGuard guard) override {
        PgConnection& w = writable();
        std::string rows;
        for (const std::string& key : keys) CopyRow(rows).bytes(key);
        w.copy_in("COPY gone FROM STDIN (FORMAT binary)", rows);
        return static_cast<uint64_t>(
            w.exec(deleting_files("DELETE FROM files f WHERE source = $1 AND key IN (SELECT key FROM gone) AND "
                                  "ctime_ns < $2"),
                   {PgParam::bytes(source_), PgParam::integer(guard.changed_from_ns)})
                .integer(0, 0));
    }

    uint64_t rebase_keys(const std::string& from_key, const KeyRange& under, const std::string& to_key) override {
        return writable()
            .exec("UPDATE files SET key = $1 || substring(key from $2::integer) WHERE source = $3 AND "
                  "(key = $4 OR (key >= $5 AND key < $6))",
                  {PgParam::bytes(to_key), PgParam::integer(static_cast<int64_t>(from_key.size()) + 1),
                   PgParam::bytes(source_), PgParam::bytes(from_key), PgParam::bytes(under.low),
                   PgParam::bytes(under.high)})
            .affected();
    }

    void take_new_name(const std::string& to, const std::optional<FileStamp>& stamp) override {
        const PgResult file = writable().exec("SELECT id FROM files WHERE source = $1 AND key = $2",
                                              {PgParam::bytes(source_), PgParam::bytes(walk_key(to))});
        if (file.rows() == 1) renamed_file(file.integer(0, 0), to, stamp);
    }

public:
    std::optional<StoredState> lookup(const std::string& path) override {
        std::lock_guard guard(reader_lock_);
        const PgResult r = reader().exec(std::string("SELECT ") + kStateColumns +
                                             " FROM files WHERE source = $1 AND key = $2",
                                         {PgParam::bytes(source_), PgParam::bytes(walk_key(path))});
        if (r.rows() == 0) return std::nullopt;
        return state_of(r, 0);
    }

    std::optional<StoredFile> file(const std::string& path) override {
        std::lock_guard guard(reader_lock_);
        const PgResult r = reader().exec(
            "SELECT fields, size, mtime_ns, importer_id, indexed_ns FROM files WHERE source = $1 AND key = $2",
            {PgParam::bytes(source_), PgParam::bytes(walk_key(path))});
        if (r.rows() == 0) return std::nullopt;
        StoredFile f;
        f.found = {path, std::string(r.text(0, 0)), {r.integer(0, 1), r.integer(0, 2)}, source_};
        f.importer_id = std::string(r.text(0, 3));
        f.indexed_ns = r.integer(0, 4);
        return f;
    }

    void stream_under(const std::string& root, const std::function<bool(const StoredState&)>& each) override {
        PgConnection db(location_, location_);
        const KeyRange r = subtree_range(root);
        const std::string sql = std::string("SELECT ") + kStateColumns +
                                " FROM files WHERE source = $1 AND key >= $2 AND key < $3 ORDER BY key";
        in_cursor(db, sql, {PgParam::bytes(source_), PgParam::bytes(r.low), PgParam::bytes(r.high)},
                  [&](const PgResult& rows, int row) { return each(state_of(rows, row)); });
    }

    static constexpr const char* kFoundColumns = "f.key, f.fields, f.size, f.mtime_ns, f.source";

    void query(const QueryNode& query, uint64_t limit, const std::function<bool(const Found&)>& each) override {
        std::vector<PgParam> params;
        const std::string where = condition(query, params);
        std::lock_guard guard(reader_lock_);
        PgConnection& db = reader();
        const Streaming busy(streaming_);
        Found found;
        const auto found_in = [&](const PgBinaryRow& row) {
            found.path = path_of_key(row.bytes(0));
            found.fields = row.bytes(1);
            found.stat = {row.integer(2), row.integer(3)};
            found.source = row.bytes(4);
            return each(found);
        };
        if (limit != 0) return db.stream(first_found(where, limit), params, found_in);
        // The sources and their rows in one snapshot: a source that
        // begins in between is not left out.
        in_snapshot(db, std::string(kSources) + " SELECT name FROM sources WHERE name IS NOT NULL",
                    [&](const PgResult& sources) { db.stream(all_found(where, sources, params), params, found_in); });
    }

    // The sources of the index, found by skipping along the (source, key) index.
    static constexpr const char* kSources =
        "WITH RECURSIVE sources(name) AS ((SELECT source FROM files ORDER BY source LIMIT 1) UNION ALL "
        "SELECT (SELECT s.source FROM files s WHERE s.source > sources.name ORDER BY s.source LIMIT 1) "
        "FROM sources WHERE sources.name IS NOT NULL)";
    // Every file that meets `where`, by path and then source. The rows of
    // an index of one source (of the names `sources`) are read in the order
    // of the (source, key) index as they come: sorting every row by path
    // would hold back the first line until the last was read (and spill to
    // disk). Several sources are sorted: a merge of theirs would plan each
    // source apart, and a source the statistics have not counted yet (a
    // machine that indexed a few files) would be planned as if it had none,
    // its condition then tried file by file. The name goes to `params`.
    static std::string all_found(const std::string& where, const PgResult& sources, std::vector<PgParam>& params) {
        const std::string files = std::string("SELECT ") + kFoundColumns + " FROM files f WHERE ";
        if (sources.rows() != 1) return files + where + " ORDER BY f.key, f.source";
        params.push_back(PgParam::bytes(sources.bytes(0, 0)));
        return files + "f.source = $" + std::to_string(params.size()) + " AND (" + where + ") ORDER BY f.key";
    }

    // The first `limit` of them. Each source's first ones are read on their
    // own, in the order of the (source, key) index, and only those are sorted:
    // ordering every source's rows by path would sort the whole catalog for a
    // few lines.
    static std::string first_found(const std::string& where, uint64_t limit) {
        const std::string n = std::to_string(limit);
        return std::string(kSources) + " SELECT picked.* FROM sources CROSS JOIN LATERAL (SELECT " + kFoundColumns +
               " FROM files f WHERE f.source = sources.name AND (" + where + ") ORDER BY f.key LIMIT " + n +
               ") picked ORDER BY picked.key, picked.source LIMIT " + n;
    }

    uint64_t count(const QueryNode& query) override {
        std::vector<PgParam> params;
        const std::string sql = "SELECT count(*) FROM files f WHERE " + condition(query, params);
        std::lock_guard guard(reader_lock_);
        return static_cast<uint64_t>(reader().exec(sql, params).integer(0, 0));
    }

    CheckReport check() override;
    IndexSummary summary() override;

    void finish_run() override {
        if (!writer_) return;
        std::lock_guard guard(write_lock_);
        settle_all();
        try {
            make_pg_search_indexes(*writer_);
        } catch (const IndexError&) {
            if (!writer_->broken()) throw;
            reconnect(writer_, true);  // the server restarted after the last batch, say
            make_pg_search_indexes(*writer_);
        }
    }

    void record_complete_run(const std::vector<std::string>& roots, int64_t when_ns) override {
        std::lock_guard guard(write_lock_);
        settle_all();  // the run is complete once its batches are stored
        write_in_transaction([&](PgConnection& w) {
            for (const std::string& root : roots) {
                w.exec("INSERT INTO roots VALUES($1, $2, $3) ON CONFLICT (source, key) "
                       "DO UPDATE SET completed_ns = excluded.completed_ns",
                       {PgParam::bytes(source_), PgParam::bytes(walk_key(root)), PgParam::integer(when_ns)});
            }
        });
        try {
            if (refresh_pg_statistics(writable(), stored_since_statistics_)) stored_since_statistics_ = 0;
        } catch (const IndexError&) {
            // The run is stored; the server's own upkeep makes the statistics later.
        }
    }

    // The index lives on the server: no file here is its own.
    std::optional<StoreFiles> files() const override { return std::nullopt; }

    StoreSize size() override {
        std::lock_guard guard(reader_lock_);
        return {reader().exec("SELECT sum(pg_total_relation_size(t))::bigint FROM unnest(array['files', 'attrs', "
                              "'words', 'keys', 'roots', 'metahost_meta']::regclass[]) t")
                    .integer(0, 0),
                -1};
    }

    std::unique_ptr<WriterMark> mark_writer(std::string command, std::vector<std::string> roots) override {
        return mark_pg_writer(location_, source_, std::move(command), roots);
    }
    std::vector<RunningWriter> writers() override {
        if (version_ < 2) return {};  // an older index, read as it is, kept none
        std::lock_guard guard(reader_lock_);
        return pg_writers(reader(), source_);
    }

private:
    std::unique_ptr<PgConnection> connect() const { return std::make_unique<PgConnection>(location_, location_); }

    // Counts the queries streaming on read connections, for their life.
    class Streaming {
    public:
        explicit Streaming(size_t& depth) : depth_(++depth) {}
        ~Streaming() { --depth_; }
        Streaming(const Streaming&) = delete;
        Streaming& operator=(const Streaming&) = delete;

    private:
        size_t& depth_;
    };

    // A read connection that takes requests now: the first, or while
    // queries stream (a query's callback may look up or query again), one
    // more for each, made when first needed.
    PgConnection& reader() {
        while (readers_.size() <= streaming_) readers_.push_back(connect());
        return *readers_[streaming_];
    }

    PgConnection& writable() {
        if (!writer_) throw IndexError(location_ + ": the index was opened for reading only");
        return *writer_;
    }

    // Hands `batch` to the server. While the batches hold only files not
    // stored yet (a first index, a new tree), each goes on a lane, two on
    // the server at once; a batch with a file stored before (a file that
    // changed, a writer of an overlapping root) is merged alone, once the
    // lanes are done, and so are the batches after it until one is new
    // through and through again.
    void send(const std::vector<Outcome>& batch) {
        if (batch.empty()) return;
        if (lanes_.full()) settle_oldest();  // two batches in memory at most
        std::unique_ptr<PgBatch> staged = staged_batch(batch);
        if (all_new_) return lanes_.send(std::move(staged));
        settle_all();
        merge_alone(*staged);
    }

    // The rows of `batch` (of a path given twice, its last outcome), with
    // the files' ids and the attribute keys made and committed on the
    // writer's connection: two batches in flight never make the same key.
    std::unique_ptr<PgBatch> staged_batch(const std::vector<Outcome>& batch) {
        std::unordered_map<std::string, size_t> last;
        for (size_t i = 0; i < batch.size(); ++i) last[walk_key(batch[i].result.path)] = i;
        std::unique_ptr<PgBatch> staged;
        on_writer([&](PgConnection& w) {
            const PgResult ids = w.exec("SELECT nextval('files_id_seq') FROM generate_series(1, $1)",
                                        {PgParam::integer(static_cast<int64_t>(last.size()))});
            staged = std::make_unique<PgBatch>(words_, source_, now_ns(),
                                               [this](const std::string& name) { return key_id(name); });
            int row = 0;
            for (size_t i = 0; i < batch.size(); ++i) {
                const std::string key = walk_key(batch[i].result.path);
                if (last.at(key) == i) staged->add(batch[i], key, ids.integer(row++, 0));
            }
        });
        return staged;
    }

    // Waits for the oldest batch in flight; one that was not stored
    // straight is merged, alone.
    void settle_oldest() {
        PgLanes::Done done;
        try {
            done = lanes_.take_oldest();
        } catch (const std::exception& e) {
            thrown_ = e.what();
            throw;
        }
        if (done.stored) {
            stored_since_statistics_ += done.batch->size();
            return;
        }
        settle_all();
        merge_alone(*done.batch);
    }

    void settle_all() {
        while (!lanes_.empty()) settle_oldest();
    }

    // Runs on a lane: copies the files of `staged` straight into files,
    // then their values and words, in one transaction; false when a file
    // of it was stored before (nothing is stored then).
    bool store_straight(std::unique_ptr<PgConnection>& lane, const PgBatch& staged) const {
        bool stored = false;
        in_transaction(lane, false, [&](PgConnection& c) {
            stored = c.copy_in_unless_taken("COPY files FROM STDIN (FORMAT binary)", staged.files());
            if (!stored) return;  // the COMMIT of a transaction in error rolls it back
            c.copy_in("COPY attrs FROM STDIN (FORMAT binary)", staged.values());
            c.copy_in("COPY words FROM STDIN (FORMAT binary)", staged.words());
        });
        return stored;
    }

    // Stores `staged` through the staging table on the writer's connection:
    // an older state of a file goes, a later one stays (and this one is
    // dropped).
    void merge_alone(const PgBatch& staged) {
        std::unordered_set<int64_t> stored;
        write_in_transaction([&](PgConnection& w) {
            w.copy_in("COPY staged_files FROM STDIN (FORMAT binary)", staged.files());
            stored = inserted(w.exec(kInsertStaged));
            all_new_ = stored.size() == staged.size();
            if (!all_new_) {
                w.exec(deleting_files(kDeleteOlder));
                stored.merge(inserted(w.exec(kInsertStaged)));
            }
            w.copy_in("COPY attrs FROM STDIN (FORMAT binary)", staged.values(stored));
            w.copy_in("COPY words FROM STDIN (FORMAT binary)", staged.words(stored));
        });
        stored_since_statistics_ += stored.size();
    }

    // The temporary tables a batch is staged in, for the connection's life.
    static void stage_tables(PgConnection& w) {
        w.exec("CREATE TEMP TABLE staged_files (LIKE files) ON COMMIT DELETE ROWS;"
               "CREATE TEMP TABLE gone (key bytea) ON COMMIT DELETE ROWS");
    }

    // Runs `body` as one transaction on the writer's connection.
    template <typename F>
    void write_in_transaction(F&& body) {
        writable();
        in_transaction(writer_, true, body);
    }

    // Runs `body` on the writer's connection outside a transaction,
    // connecting again when the connection is lost.
    template <typename F>
    void on_writer(F&& body) {
        for (int attempt = 0;; ++attempt) {
            PgConnection& w = writable();
            try {
                body(w);
                return;
            } catch (const IndexError&) {
                if (!w.broken() || attempt == kReconnects) throw;
                reconnect(writer_, true);
            }
        }
    }

    // Runs `body` in one transaction on `conn`, connecting first when it
    // has no connection yet (as again after a lost one). When the
    // connection is lost (the server restarted, say), connects again, with
    // a growing pause, and runs the whole transaction again; after a
    // deadlock or a serialization failure with another transaction, runs it
    // again at once. Every write here can be run twice with the same
    // outcome. `staging`: the connection merges batches (stage_tables).
    template <typename F>
    void in_transaction(std::unique_ptr<PgConnection>& conn, bool staging, F&& body) const {
        for (int lost = 0, raced = 0;;) {
            if (!conn) {
                try {
                    conn = fresh_connection(staging);
                } catch (const IndexError&) {
                    reconnect(conn, staging);  // the server went away since the store opened, say
                }
            }
            PgConnection& w = *conn;
            try {
                w.exec("BEGIN");
                body(w);
                w.exec("COMMIT");
                return;
            } catch (const IndexError&) {
                if (!w.broken()) {
                    const bool again = w.lost_to_another() && ++raced <= kRaces;
                    try {
                        w.exec("ROLLBACK");
                    } catch (const IndexError&) {
                        // The first failure is the one to tell.
                    }
                    if (!again) throw;
                    continue;
                }
                if (lost++ == kReconnects) throw;
                reconnect(conn, staging);
            }
        }
    }

    std::unique_ptr<PgConnection> fresh_connection(bool staging) const {
        auto fresh = connect();
        if (staging) stage_tables(*fresh);
        return fresh;
    }

    // Makes `conn` anew after it was lost, with a growing pause between
    // attempts. Says so once on standard error, for every connection.
    void reconnect(std::unique_ptr<PgConnection>& conn, bool staging) const {
        if (!said_reconnecting_.exchange(true)) {
            const std::string line = "metahost: " + location_ +
                                     ": the connection to the server was lost; connecting again and writing the "
                                     "batch again\n";
            host::write_full(STDERR_FILENO, line.data(), line.size());
        }
        for (int attempt = 0;; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200) * (1 << attempt));
            try {
                conn = fresh_connection(staging);
                return;
            } catch (const IndexError&) {
                if (attempt + 1 == kReconnects) {
                    throw IndexError(location_ + ": the server stayed away after " + std::to_string(kReconnects) +
                                     " attempts to connect again; what was stored before stays");
                }
            }
        }
    }

    // Runs `body` in a read-only snapshot on `db`, handing it the result of
    // `first` (statements without parameters, sent with the BEGIN in one
    // request).
    template <typename F>
    static void in_snapshot(PgConnection& db, const std::string& first, F&& body) {
        try {
            body(db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; " + first));
            db.exec("COMMIT");
        } catch (...) {
            try {
                if (!db.broken()) db.exec("ROLLBACK");
            } catch (const IndexError&) {
                // The first failure is the one to tell.
            }
            throw;
        }
    }

    // Runs `sql` through a cursor in a read-only snapshot on `db`, a batch
    // of rows at a time; `each` answers false to stop.
    template <typename F>
    static void in_cursor(PgConnection& db, const std::string& sql, const std::vector<PgParam>& params, F&& each) {
        // Every row is read: planned for all of them, not for the first few.
        in_snapshot(db, "SET LOCAL cursor_tuple_fraction = 1", [&](const PgResult&) {
            db.exec("DECLARE rows NO SCROLL CURSOR FOR " + sql, params);
            for (bool more = true; more;) {
                const PgResult rows = db.exec("FETCH " + std::to_string(kFetchRows) + " FROM rows");
                more = rows.rows() == kFetchRows;
                for (int i = 0; i < rows.rows(); ++i) {
                    if (!each(rows, i)) {
                        more = false;
                        break;
                    }
                }
            }
        });
    }

    // The query's condition on files f of every source (a source: term
    // narrows it), its values in `params`.
    std::string condition(const QueryNode& query, std::vector<PgParam>& params) const {
        const PgDialect dialect(words_);
        const SqlCondition c = condition_sql(query, dialect, 1);
        for (const SqlValue& v : c.values) params.push_back(param_of(v));
        return c.sql;
    }

    int64_t key_id(const std::string& name) {
        if (auto it = keys_.find(name); it != keys_.end()) return it->second;
        const PgResult r = writable().exec(
            "INSERT INTO keys(name) VALUES($1) ON CONFLICT (name) DO UPDATE SET name = excluded.name RETURNING id",
            {PgParam::bytes(name)});
        return keys_[name] = r.integer(0, 0);
    }

    // A file's new name is its value 0; its change time follows the rename.
    void renamed_file(int64_t id, const std::string& path, const std::optional<FileStamp>& stamp) {
        PgConnection& w = writable();
        w.exec("DELETE FROM attrs WHERE file = $1 AND seq = 0", {PgParam::integer(id)});
        w.exec("DELETE FROM words WHERE file = $1 AND seq = 0", {PgParam::integer(id)});
        std::string attrs, words;
        copy_value(words_, id, 0, 0, name_value(path), attrs, words);
        w.copy_in("COPY attrs FROM STDIN (FORMAT binary)", attrs);
        if (!words.empty()) w.copy_in("COPY words FROM STDIN (FORMAT binary)", words);
        if (!stamp) return;
        w.exec("UPDATE files SET ctime_ns = $1 WHERE id = $2 AND size = $3 AND mtime_ns = $4 AND inode = $5 "
               "AND device = $6",
               {PgParam::integer(stamp->ctime_ns), PgParam::integer(id), PgParam::integer(stamp->size),
                PgParam::integer(stamp->mtime_ns), PgParam::integer(static_cast<int64_t>(stamp->inode)),
                PgParam::integer(static_cast<int64_t>(stamp->device))});
    }

    std::vector<NamedCount> counts_by(PgConnection& db, const char* column, size_t limit);

    std::string location_;
    std::string source_;
    int version_ = kPgSchemaVersion;
    TextWords words_;
    std::unique_ptr<PgConnection> writer_;
    std::unordered_map<std::string, int64_t> keys_;  // attribute keys' ids, known to the writer
    mutable std::atomic<bool> said_reconnecting_ = false;
    bool all_new_ = true;  // the last batch held no file stored before
    std::string thrown_;  // the last failure of a batch in flight thrown
    uint64_t stored_since_statistics_ = 0;  // files stored since the statistics were made
    std::recursive_mutex reader_lock_;  // a query's callback may look up
    std::vector<std::unique_ptr<PgConnection>> readers_;
    size_t streaming_ = 0;  // queries streaming on readers_ now
    // Last: its threads use the members above until it is gone.
    PgLanes lanes_{[this](std::unique_ptr<PgConnection>& lane, const PgBatch& staged) {
        return store_straight(lane, staged);
    }};
};

// Rows of a name (or null) and its files as counts.
std::vector<NamedCount> named_counts(const PgResult& r) {
    std::vector<NamedCount> out;
    for (int i = 0; i < r.rows(); ++i) {
        NamedCount c;
        if (!r.null(i, 0)) c.name = r.bytes(i, 0);
        c.files = static_cast<uint64_t>(r.integer(i, 1));
        out.push_back(std::move(c));
    }
    return out;
}

// The files of each value of `column` (a column of files, named here only),
// most first; at most `limit` (0: all).
std::vector<NamedCount> PostgresStore::counts_by(PgConnection& db, const char* column, size_t limit) {
    std::string sql = std::string("SELECT ") + column +
                      ", count(*) AS n FROM files WHERE source = $1 GROUP BY 1 ORDER BY n DESC, 1";
    if (limit != 0) sql += " LIMIT " + std::to_string(limit);
    return named_counts(db.exec(sql, {PgParam::bytes(source_)}));
}

IndexSummary PostgresStore::summary() {
    PgConnection db(location_, location_);
    db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");  // one snapshot for every count
    const PgParam source = PgParam::bytes(source_);
    IndexSummary out;
    out.version = version_;
    const PgResult by_status = db.exec("SELECT status, count(*) FROM files WHERE source = $1 GROUP BY status", {source});
    for (int i = 0; i < by_status.rows(); ++i) {
        const int64_t status = by_status.integer(i, 0);
        const auto n = static_cast<uint64_t>(by_status.integer(i, 1));
        out.files += n;
        if (status >= 0 && status < static_cast<int64_t>(kStatusCount)) out.by_status[static_cast<size_t>(status)] += n;
    }
    out.by_importer = counts_by(db, "importer", 0);
    out.by_type = counts_by(db, "content_type", kTopTypes);
    out.types = static_cast<uint64_t>(
        db.exec("SELECT count(DISTINCT content_type) FROM files WHERE source = $1", {source}).integer(0, 0));
    const PgResult roots =
        db.exec("SELECT key, completed_ns FROM roots WHERE source = $1 ORDER BY key", {source});
    out.roots.emplace();
    for (int i = 0; i < roots.rows(); ++i) {
        RootRun run{path_of_key(roots.bytes(i, 0)), 0, roots.integer(i, 1)};
        const KeyRange range = subtree_range(run.path);
        run.files = static_cast<uint64_t>(
            db.exec("SELECT count(*) FROM files WHERE source = $1 AND key >= $2 AND key < $3",
                    {source, PgParam::bytes(range.low), PgParam::bytes(range.high)})
                .integer(0, 0));
        out.roots->push_back(std::move(run));
    }
    out.source = source_;
    out.by_source = named_counts(db.exec("SELECT source, count(*) AS n FROM files GROUP BY 1 ORDER BY n DESC, 1"));
    db.exec("COMMIT");
    return out;
}

CheckReport PostgresStore::check() {
    CheckReport report;
    PgConnection db(location_, location_);
    db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    struct Rule {
        const char* sql;
        const char* problem;
    };
    static constexpr Rule kRules[] = {
        {"SELECT count(*) FROM attrs a WHERE NOT EXISTS (SELECT 1 FROM files f WHERE f.id = a.file)",
         "values of files that are gone"},
        {"SELECT count(*) FROM files f WHERE NOT EXISTS (SELECT 1 FROM attrs a WHERE a.file = f.id AND a.seq = 0)",
         "files without their name"},
        {"SELECT count(*) FROM attrs a WHERE a.key <> 0 AND NOT EXISTS (SELECT 1 FROM keys k WHERE k.id = a.key)",
         "values without their key"},
        {"SELECT count(*) FROM files WHERE status < 0 OR status >= 7", "files with an unknown outcome"},
        {"SELECT count(*) FROM words w WHERE NOT EXISTS "
         "(SELECT 1 FROM attrs a WHERE a.file = w.file AND a.seq = w.seq AND a.text IS NOT NULL)",
         "words of values that are gone"},
        {"SELECT count(*) FROM files WHERE left(fields, 1) <> '{' OR right(fields, 1) <> '}'",
         "files whose stored line is damaged"},
    };
    for (const Rule& rule : kRules) {
        const int64_t n = db.exec(rule.sql).integer(0, 0);
        if (n != 0) report.problems.push_back(std::to_string(n) + " " + rule.problem);
    }
    report.files = static_cast<uint64_t>(
        db.exec("SELECT count(*) FROM files WHERE source = $1", {PgParam::bytes(source_)}).integer(0, 0));
    db.exec("COMMIT");
    return report;
}

}  // namespace

std::unique_ptr<IndexStore> open_postgresql_store(const std::string& location, Access access,
                                                  const std::string& source) {
    return std::make_unique<PostgresStore>(location, access, source);
}

}  // namespace metahost::index
