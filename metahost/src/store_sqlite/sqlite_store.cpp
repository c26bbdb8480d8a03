// The index in SQLite. One write connection (sqlite_writer.h), guarded by a
// lock, makes every write, each transaction in its turn among the index's
// writers; lookups, queries and counts share a read connection of their own;
// each stream, summary and check opens its own, so that it reads one
// snapshot whatever else runs.
#include "store_sqlite/sqlite_store.h"

#include <unistd.h>

#include <mutex>

#include "host/full_io.h"
#include "index/path_key.h"
#include "index/tree_writes.h"
#include "store_sqlite/index_file.h"
#include "store_sqlite/query_sql.h"
#include "store_sqlite/sqlite_check.h"
#include "store_sqlite/sqlite_files.h"
#include "store_sqlite/sqlite_handle.h"
#include "store_sqlite/sqlite_schema.h"
#include "store_sqlite/sqlite_summary.h"
#include "store_sqlite/sqlite_writer.h"
#include "store_sqlite/store_connections.h"
#include "store_sqlite/writer_record.h"
#include "index/stored_line.h"

namespace metahost::index {

namespace {

// state_of reads these columns by position and stream_under takes the key from column 6, so a
// change of order must be made there too. The LEFT JOIN keeps a file whose importer state has no
// row; its identity then reads as empty text.
constexpr const char* kSelectState =
    "SELECT f.size, f.mtime_ns, f.ctime_ns, f.inode, f.device, f.status, f.key, s.identity "
    "FROM files f LEFT JOIN importer_states s ON s.id = f.importer_state";

// The SQL type matters as much as the bytes: SQLite never finds a blob equal to a text, so a Blob
// must not be bound as text. The last branch expects int64_t, and std::get throws for any other
// alternative.
void bind_value(Statement& s, int index, const SqlValue& v) {
    if (const auto* text = std::get_if<std::string>(&v)) {
        s.bind_text(index, *text);
    } else if (const auto* blob = std::get_if<Blob>(&v)) {
        s.bind_blob(index, blob->bytes);
    } else if (const auto* d = std::get_if<double>(&v)) {
        s.bind_double(index, *d);
    } else {
        s.bind(index, std::get<int64_t>(v));
    }
}

// The store over one index file. writer_ is null when the access is ReadOnly, and writable() turns
// an attempted write into an IndexError. version_ differs from kSchemaVersion only for a read-only
// index of an older version, and decides which columns the queries name and how stored lines are
// read.
class SqliteStore final : public TreeWritingStore {
public:
    SqliteStore(const std::string& file, Access access) : file_(file), access_(access) {
        if (access != Access::Create) require_index_file(file);
        // The writer is opened before the reader, because open_reader checks the schema's version
        // only for ReadOnly and otherwise takes it to be kSchemaVersion.
        if (access != Access::ReadOnly) writer_ = std::make_unique<SqliteWriter>(file, access == Access::Create);
        reader_ = open_reader();
    }

    // The lock keeps threads of this process from using the one writer together. writable() comes
    // before the transaction, so a read-only store throws without starting one.
    void upsert(const std::vector<Outcome>& batch) override {
        std::lock_guard guard(write_lock_);
        SqliteWriter& w = writable();
        w.in_transaction([&] { w.upsert(batch); });
    }

    void finish_run() override {
        std::lock_guard guard(write_lock_);
        // Without a writer there is nothing to finish, so a read-only store passes through here
        // quietly where upsert would throw.
        if (writer_) writer_->finish_filling();
    }

    void record_complete_run(const std::vector<std::string>& roots, int64_t when_ns) override {
        std::lock_guard guard(write_lock_);
        SqliteWriter& w = writable();
        // The roots share one transaction and one time.
        w.in_transaction([&] {
            for (const std::string& root : roots) w.record_root(root, when_ns);
        });
    }

    IndexSummary summary() override;

    std::optional<StoredState> lookup(const std::string& path) override {
        std::lock_guard guard(reader_lock_);
        // Declared after the guard, so the shared statement is reset while the lock is still held,
        // on every way out. Left on its row, it would keep the reader on an old snapshot.
        const StatementUse s(reader_->lookup);
        s->bind_blob(1, walk_key(path));
        if (!s->step()) return std::nullopt;
        return state_of(*s, path);
    }

    // The SQL depends on the version, so it is prepared on each call; selecting NULL for the
    // missing time keeps column 4 in place for older indexes.
    std::optional<StoredFile> file(const std::string& path) override {
        // Before version 4 no time was kept.
        const std::string sql = std::string("SELECT ") + fields_column() + ", f.size, f.mtime_ns, s.identity, " +
                                (version_ >= 4 ? "f.indexed_ns" : "NULL") +
                                " FROM files f LEFT JOIN importer_states s ON s.id = f.importer_state WHERE f.key = ?1";
        std::lock_guard guard(reader_lock_);
        Statement s(*reader_->db, sql.c_str());
        s.bind_blob(1, walk_key(path));
        if (!s.step()) return std::nullopt;
        StoredFile f;
        f.found.path = path;
        // Set before fields_read, which needs the size and mtime to turn an older index's whole
        // line into fields.
        f.found.stat = {s.column_int(1), s.column_int(2)};
        f.found.fields = fields_read(s.column_bytes(0), f.found.stat);
        f.importer_id = std::string(s.column_bytes(3));
        if (!s.column_null(4)) f.indexed_ns = s.column_int(4);
        return f;
    }

    // Takes no reader lock, as the connection is its own, so a long stream does not hold up
    // lookups and `each` may call back into the store. Returning false from `each` ends the
    // stream.
    void stream_under(const std::string& root, const std::function<bool(const StoredState&)>& each) override {
        const auto connection = read_connection(file_);
        Connection& db = *connection;
        // Read once, in order: a small cache keeps memory flat.
        db.exec("PRAGMA cache_size = -1024");
        // The range is half open: the low key is included, the high one is not. The unique index
        // on files.key can serve both the range and the order.
        const std::string sql = std::string(kSelectState) + " WHERE f.key >= ?1 AND f.key < ?2 ORDER BY f.key";
        Statement s(db, sql.c_str());
        const KeyRange r = subtree_range(root);
        s.bind_blob(1, r.low).bind_blob(2, r.high);
        while (s.step()) {
            if (!each(state_of(s, path_of_key(s.column_bytes(6))))) break;
        }
    }

    // A limit of 0 means no limit. The callback runs with reader_lock_ held: it may look up from
    // the same thread, while other threads' lookups wait until the query ends.
    void query(const QueryNode& query, uint64_t limit, const std::function<bool(const Found&)>& each) override {
        const SqlCondition c = condition_sql(query);
        std::string sql = std::string("SELECT f.key, ") + fields_column() + ", f.size, f.mtime_ns FROM files f WHERE " +
                          c.sql + " ORDER BY f.key";
        if (limit != 0) sql += " LIMIT " + std::to_string(limit);
        std::lock_guard guard(reader_lock_);
        Statement s(*reader_->db, sql.c_str());
        // Parameters count from 1 and values from 0, so values[0] goes to ?1. The order of
        // c.values must match the parameters in c.sql.
        for (size_t i = 0; i < c.values.size(); ++i) bind_value(s, static_cast<int>(i + 1), c.values[i]);
        // One object is reused for all rows, so a callback that keeps a result must copy it before
        // returning.
        Found found;
        while (s.step()) {
            found.path = path_of_key(s.column_bytes(0));
            found.stat = {s.column_int(2), s.column_int(3)};
            found.fields = fields_read(s.column_bytes(1), found.stat);
            if (!each(found)) break;
        }
    }

    uint64_t count(const QueryNode& query) override {
        const SqlCondition c = condition_sql(query);
        const std::string sql = "SELECT count(*) FROM files f WHERE " + c.sql;
        std::lock_guard guard(reader_lock_);
        Statement s(*reader_->db, sql.c_str());
        for (size_t i = 0; i < c.values.size(); ++i) bind_value(s, static_cast<int>(i + 1), c.values[i]);
        return s.step() ? static_cast<uint64_t>(s.column_int(0)) : 0;
    }

    CheckReport check() override;

    std::optional<StoreFiles> files() const override { return sqlite_files(file_); }
    StoreSize size() override { return sqlite_size(file_); }
    std::unique_ptr<WriterMark> mark_writer(std::string command, std::vector<std::string> roots) override {
        return std::make_unique<WriterRecord>(file_, std::move(command), std::move(roots));
    }
    std::vector<RunningWriter> writers() override { return running_writers(file_); }

private:
    // The steps of removing and moving trees (tree_writes.h).
    void write_transaction(const std::function<void()>& body) override { writable().in_transaction(body); }
    // This step and the ones below go straight to the writer: unlike upsert, they neither take
    // write_lock_ nor open a transaction themselves.
    uint64_t delete_files_in(const KeyRange& keys, RemovalGuard guard) override {
        return writable().delete_files(keys, guard);
    }
    void delete_roots_in(const KeyRange& keys, RemovalGuard guard) override { writable().delete_roots(keys, guard); }
    uint64_t delete_files_at(const std::vector<std::string>& keys, RemovalGuard guard) override {
        return writable().delete_keys(keys, guard);
    }
    uint64_t rebase_keys(const std::string& from_key, const KeyRange& under, const std::string& to_key) override {
        return writable().rebase_keys(from_key, under, to_key);
    }
    void take_new_name(const std::string& to, const std::optional<FileStamp>& stamp) override {
        writable().renamed(to, stamp);
    }

    // The read connection and its lookup, finalized before the connection closes.
    struct Reader {
        // The members are initialized in the order they are declared, so `db` must stay before
        // `lookup`, which is prepared on it.
        explicit Reader(std::unique_ptr<Connection> connection)
            : db(std::move(connection)), lookup(*db, (std::string(kSelectState) + " WHERE f.key = ?1").c_str()) {}
        std::unique_ptr<Connection> db;
        Statement lookup;
    };

    // Opens the shared read connection and, for a read-only store, settles version_. Only this
    // call asks whether the read is stale, so the warning is printed once per store and not again
    // for each stream, summary or check.
    std::unique_ptr<Reader> open_reader() {
        bool stale = false;
        auto db = read_connection(file_, &stale);
        if (stale) {
            const std::string line = "metahost: " + file_ + ": read without " + file_ +
                                     "-wal, which cannot be read from here: the latest changes may be missing\n";
            host::write_full(STDERR_FILENO, line.data(), line.size());
        }
        // An older index whose values are laid out as queries read them is
        // read as it is (the next index run upgrades it); an older one is refused.
        if (access_ == Access::ReadOnly) {
            // Passing false refuses an empty database, since a read-only store cannot make the
            // schema. A version newer than this program's throws here too.
            version_ = checked_version(*db, false);
            if (version_ < kOldestReadVersion) {
                throw IndexError(file_ + ": an index of an older version (" + std::to_string(version_) +
                                 "); 'metahost index' upgrades it");
            }
        }
        return std::make_unique<Reader>(std::move(db));
    }

    // An older index read as it is keeps whole lines: they are read as the
    // fields an upgrade would make of them.
    const char* fields_column() const { return version_ >= 6 ? "f.fields" : "f.json"; }
    // An index at version 5 holds whole lines, which go through fields_of_line, the function the
    // upgrade to version 6 also uses. From version 6 on the text is copied as it is, because the
    // view ends at the next step.
    std::string fields_read(std::string_view stored, const FileStat& stat) const {
        return version_ >= 6 ? std::string(stored) : fields_of_line(std::string(stored), stat);
    }

    // Expects a row of kSelectState. The path comes from the caller, since lookup already has it
    // and only stream_under must decode it from the key.
    static StoredState state_of(const Statement& s, const std::string& path) {
        StoredState st;
        st.path = path;
        // SQLite's integers are signed, so inode and device are cast back: a stored -1 reads as
        // 18446744073709551615.
        st.stamp = {s.column_int(0), s.column_int(1), s.column_int(2), static_cast<uint64_t>(s.column_int(3)),
                    static_cast<uint64_t>(s.column_int(4))};
        // A number outside 0 to kStatusCount - 1 reads as Unsupported, so that no value without an
        // enumerator reaches the callers.
        const int64_t status = s.column_int(5);
        st.status = status >= 0 && status < static_cast<int64_t>(kStatusCount) ? static_cast<Status>(status)
                                                                                : Status::Unsupported;
        st.importer_id = std::string(s.column_bytes(7));
        return st;
    }

    SqliteWriter& writable() {
        if (!writer_) throw IndexError(file_ + ": the index was opened for reading only");
        return *writer_;
    }

    std::string file_;
    Access access_;
    int version_ = kSchemaVersion;  // the schema's, as opened
    // Declared before the read connection, so closed after it: the writer
    // holds the descriptor of the index file that must outlive every
    // connection to it.
    std::unique_ptr<SqliteWriter> writer_;
    // Lookups, queries and counts share one read connection, one at a time
    // (a query's callback may look up).
    std::recursive_mutex reader_lock_;
    std::unique_ptr<Reader> reader_;
};

// Uses a connection of its own for the length of the call and takes neither lock, so lookups and
// writes in other threads go on meanwhile.
IndexSummary SqliteStore::summary() {
    const auto connection = read_connection(file_);
    return sqlite_summary(*connection, version_);
}

CheckReport SqliteStore::check() {
    const auto connection = read_connection(file_);
    // The column is passed by name so that an older index, opened read-only, can be checked
    // without an upgrade.
    return check_sqlite_index(*connection, fields_column());
}

}  // namespace

// Throws when the index cannot be opened. metahost_open_sqlite_store calls it inside
// at_module_entry, after refuse_special_files has looked at the paths that SQLite will open by
// name.
std::unique_ptr<IndexStore> open_sqlite_store(const std::string& file, Access access) {
    return std::make_unique<SqliteStore>(file, access);
}

}  // namespace metahost::index
