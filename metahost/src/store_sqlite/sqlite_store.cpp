// The index in SQLite. One write connection, guarded by a lock, makes every
// write, each transaction in its turn among the index's writers; lookups have a read connection of their own; each stream and query
// opens its own, so that it reads one snapshot whatever else runs.
#include "store_sqlite/sqlite_store.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <unordered_map>

#include "host/full_io.h"
#include "index/path_key.h"
#include "store_sqlite/index_file.h"
#include "store_sqlite/moved_paths.h"
#include "store_sqlite/query_sql.h"
#include "store_sqlite/sqlite_check.h"
#include "store_sqlite/sqlite_files.h"
#include "store_sqlite/sqlite_handle.h"
#include "store_sqlite/sqlite_schema.h"
#include "store_sqlite/sqlite_summary.h"
#include "store_sqlite/store_connections.h"
#include "store_sqlite/write_turn.h"
#include "store_sqlite/writer_record.h"
#include "index/stored_line.h"
#include "index/stored_values.h"
#include "base/time_text.h"

namespace metahost::index {

namespace {

// Rows of a file's values: seq 0 is the name, so attributes start at 1.
constexpr int64_t kSeqBits = 20;
constexpr int64_t kMaxValues = (int64_t{1} << kSeqBits) - 1;
// Value rows stored by one statement, at most.
constexpr size_t kValuesPerInsert = 64;

std::string last_component(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

class SqliteStore final : public IndexStore {
public:
    SqliteStore(const std::string& file, Access access) : file_(file), access_(access) {
        if (access != Access::Create) require_index_file(file);
        if (access != Access::ReadOnly) {
            lock_.emplace(file, access == Access::Create);
            turn_ = std::make_unique<WriteTurn>(file, lock_->fd());
            writer_.emplace_conn(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
            Connection& w = *writer_.db;
            configure(w);
            if (sqlite3_db_readonly(w.get(), "main") == 1) {
                throw IndexError(file + ": the database is read-only (cannot write the index)");
            }
            prepare_schema(w);
        }
        reader_ = open_reader();
    }

    ~SqliteStore() override {
        reader_.reset();
        writer_.reset();
    }

    // The word index writes out what it holds whenever a statement that may
    // need undoing begins (a delete with its triggers, say). So the batch's
    // old rows go first, then its files and values, and its words last: the
    // words are written out once a batch, not once a statement.
    void upsert(const std::vector<Outcome>& batch) override {
        std::lock_guard guard(write_lock_);
        in_transaction([&] {
            Writer& w = writable();
            std::unordered_map<std::string, size_t> last;  // a path given twice: its last outcome
            for (size_t i = 0; i < batch.size(); ++i) last[walk_key(batch[i].result.path)] = i;
            // A stored outcome of a later state of the file stays (and this one
            // is dropped). One statement for the whole batch: the word index
            // writes out what it holds at every statement that deletes.
            w.clear_replaced->run();
            for (const auto& [key, i] : last) w.add_replaced->bind_blob(1, key).bind(2, batch[i].stamp.ctime_ns).run();
            w.delete_replaced->run();
            Pending values;
            const int64_t now = now_ns();
            for (size_t i = 0; i < batch.size(); ++i) {
                const std::string key = walk_key(batch[i].result.path);
                if (last.at(key) == i) upsert_one(batch[i], key, now, values);
            }
            add_values(values);
        });
    }

    uint64_t remove_tree(const std::string& path, RemovalGuard removal) override {
        std::lock_guard guard(write_lock_);
        uint64_t removed = 0;
        in_transaction([&] {
            removed = delete_tree(path, removal);
            // Its roots go with it, but for one recorded since the removal was decided.
            const KeyRange r = subtree_range(path);
            writable().delete_roots->bind_blob(1, r.low).bind_blob(2, r.high).bind(3, removal.changed_from_ns).run();
        });
        return removed;
    }

    void record_complete_run(const std::vector<std::string>& roots, int64_t when_ns) override {
        std::lock_guard guard(write_lock_);
        in_transaction([&] {
            for (const std::string& root : roots) writable().record_root->bind_blob(1, walk_key(root)).bind(2, when_ns).run();
        });
    }

    IndexSummary summary() override;

    uint64_t remove_entries(const std::string& dir, const std::vector<std::string>& names,
                            RemovalGuard removal) override {
        std::lock_guard guard(write_lock_);
        uint64_t removed = 0;
        in_transaction([&] {
            Writer& w = writable();
            w.clear_gone->run();
            const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
            for (const auto& name : names) {
                w.add_gone->bind_blob(1, walk_key(prefix + name)).run();
            }
            w.delete_gone->bind(1, removal.changed_from_ns).run();
            removed = static_cast<uint64_t>(sqlite3_changes64(w.db->get()));
        });
        return removed;
    }

    uint64_t move_tree(const std::string& from, const std::string& to,
                       const std::optional<FileStamp>& file_stamp) override {
        const std::string from_key = walk_key(from), to_key = walk_key(to);
        if (!movable(from, to)) return 0;
        std::lock_guard guard(write_lock_);
        uint64_t moved = 0;
        in_transaction([&] {
            Writer& w = writable();
            delete_tree(to, {});
            const KeyRange r = tree_range(from);
            w.move_tree->bind(1, static_cast<int64_t>(from_key.size())).bind_blob(2, to_key);
            w.move_tree->bind_blob(3, from_key).bind_blob(4, r.low).bind_blob(5, r.high).run();
            moved = static_cast<uint64_t>(sqlite3_changes64(w.db->get()));
            w.find_file->bind_blob(1, to_key);
            const bool file = w.find_file->step();
            const int64_t id = file ? w.find_file->column_int(0) : 0;
            w.find_file->reset();
            if (file) renamed_file(id, to, file_stamp);
        });
        return moved;
    }

    std::optional<StoredState> lookup(const std::string& path) override {
        std::lock_guard guard(reader_lock_);
        Statement& s = *reader_->lookup;
        s.bind_blob(1, walk_key(path));
        std::optional<StoredState> found;
        try {
            if (s.step()) found = state_of(s, path);
        } catch (...) {
            s.reset();
            throw;
        }
        s.reset();
        return found;
    }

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
        f.found.stat = {s.column_int(1), s.column_int(2)};
        f.found.fields = fields_read(s.column_bytes(0), f.found.stat);
        f.importer_id = std::string(s.column_bytes(3));
        if (!s.column_null(4)) f.indexed_ns = s.column_int(4);
        return f;
    }

    void stream_under(const std::string& root, const std::function<bool(const StoredState&)>& each) override {
        const auto connection = read_connection(file_);
        Connection& db = *connection;
        // Read once, in order: a small cache keeps memory flat.
        db.exec("PRAGMA cache_size = -1024");
        const std::string sql = std::string(kSelectState) + " WHERE f.key >= ?1 AND f.key < ?2 ORDER BY f.key";
        Statement s(db, sql.c_str());
        const KeyRange r = subtree_range(root);
        s.bind_blob(1, r.low).bind_blob(2, r.high);
        while (s.step()) {
            if (!each(state_of(s, path_of_key(s.column_bytes(6))))) break;
        }
    }

    void query(const QueryNode& query, uint64_t limit, const std::function<bool(const Found&)>& each) override {
        const SqlCondition c = condition_sql(query);
        std::string sql = std::string("SELECT f.key, ") + fields_column() + ", f.size, f.mtime_ns FROM files f WHERE " +
                          c.sql + " ORDER BY f.key";
        if (limit != 0) sql += " LIMIT " + std::to_string(limit);
        std::lock_guard guard(reader_lock_);
        Statement s(*reader_->db, sql.c_str());
        for (size_t i = 0; i < c.values.size(); ++i) bind_value(s, static_cast<int>(i + 1), c.values[i]);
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
    static constexpr const char* kSelectState =
        "SELECT f.size, f.mtime_ns, f.ctime_ns, f.inode, f.device, f.status, f.key, s.identity "
        "FROM files f LEFT JOIN importer_states s ON s.id = f.importer_state";

    struct Writer {
        std::unique_ptr<Connection> db;
        std::unique_ptr<Statement> begin, commit, rollback;
        std::unique_ptr<Statement> clear_replaced, add_replaced, delete_replaced, delete_tree, insert_file, insert_value, insert_word;
        std::unique_ptr<Statement> find_key, add_key, find_state, add_state;
        std::unique_ptr<Statement> clear_gone, add_gone, delete_gone;
        std::unique_ptr<Statement> move_tree, find_file, delete_name, restamp;
        std::unique_ptr<Statement> record_root, delete_roots;
        std::map<size_t, std::unique_ptr<Statement>> insert_values;  // by the number of rows
        std::unordered_map<std::string, int64_t> keys, states;  // ids known in this transaction's state

        void emplace_conn(const std::string& file, int flags) { db = std::make_unique<Connection>(file, flags); }
        void reset() {
            begin.reset(), commit.reset(), rollback.reset(), delete_tree.reset();
            clear_replaced.reset(), add_replaced.reset(), delete_replaced.reset();
            insert_file.reset(), insert_value.reset(), insert_word.reset(), find_key.reset(), add_key.reset();
            find_state.reset(), add_state.reset(), clear_gone.reset(), add_gone.reset(), delete_gone.reset();
            move_tree.reset(), find_file.reset(), delete_name.reset(), restamp.reset();
            record_root.reset(), delete_roots.reset();
            insert_values.clear();
            db.reset();
        }
    };

    struct Reader {
        std::unique_ptr<Connection> db;
        std::unique_ptr<Statement> lookup;
        ~Reader() {
            lookup.reset();
            db.reset();
        }
    };

    void prepare_schema(Connection& w) {
        const TurnHeld held(*turn_);
        bring_schema_up_to_date(w, access_ == Access::Create);
        Statement mode(w, "PRAGMA journal_mode = WAL");
        if (!mode.step() || mode.column_bytes(0) != "wal") w.fail("cannot switch the index to WAL mode");
        w.exec("PRAGMA synchronous = NORMAL");
        Writer& s = writer_;
        s.begin = std::make_unique<Statement>(w, "BEGIN IMMEDIATE");
        s.commit = std::make_unique<Statement>(w, "COMMIT");
        s.rollback = std::make_unique<Statement>(w, "ROLLBACK");
        s.delete_tree = std::make_unique<Statement>(
            w, "DELETE FROM files WHERE key >= ?1 AND key < ?2 AND ctime_ns < ?3");
        s.insert_file = std::make_unique<Statement>(
            // OR IGNORE: the row of a later state of the file stays. Neither
            // this nor a failure needs a statement savepoint: any failure rolls
            // back the whole transaction anyway.
            w, "INSERT OR IGNORE INTO files(key, size, mtime_ns, ctime_ns, inode, device, importer_state, status, "
               "content_type, importer, fields, indexed_ns) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        s.insert_value = std::make_unique<Statement>(w, "INSERT INTO attrs(file, seq, key, number, text) VALUES(?1, ?2, ?3, ?4, ?5)");
        s.insert_word = std::make_unique<Statement>(w, "INSERT INTO words(rowid, text) VALUES(?1, ?2)");
        s.find_key = std::make_unique<Statement>(w, "SELECT id FROM keys WHERE name = ?1");
        s.add_key = std::make_unique<Statement>(w, "INSERT INTO keys(name) VALUES(?1)");
        s.find_state = std::make_unique<Statement>(w, "SELECT id FROM importer_states WHERE identity = ?1");
        s.add_state = std::make_unique<Statement>(w, "INSERT INTO importer_states(identity) VALUES(?1)");
        if (!add_move_function(w.get())) w.fail("cannot set up the connection");
        s.move_tree = std::make_unique<Statement>(
            w, "UPDATE files SET key = metahost_rebased_key(key, ?1, ?2) WHERE key = ?3 OR (key >= ?4 AND key < ?5)");
        s.find_file = std::make_unique<Statement>(w, "SELECT id FROM files WHERE key = ?1");
        s.delete_name = std::make_unique<Statement>(w, "DELETE FROM attrs WHERE file = ?1 AND seq = 0");
        s.restamp = std::make_unique<Statement>(
            w, "UPDATE files SET ctime_ns = ?1 WHERE id = ?2 AND size = ?3 AND mtime_ns = ?4 AND inode = ?5 "
               "AND device = ?6");
        s.record_root = std::make_unique<Statement>(
            w, "INSERT INTO roots(key, completed_ns) VALUES(?1, ?2) "
               "ON CONFLICT(key) DO UPDATE SET completed_ns = excluded.completed_ns");
        s.delete_roots =
            std::make_unique<Statement>(w, "DELETE FROM roots WHERE key >= ?1 AND key < ?2 AND completed_ns < ?3");
        w.exec("CREATE TEMP TABLE IF NOT EXISTS gone(key BLOB)");
        s.clear_gone = std::make_unique<Statement>(w, "DELETE FROM temp.gone");
        s.add_gone = std::make_unique<Statement>(w, "INSERT INTO temp.gone VALUES(?1)");
        s.delete_gone = std::make_unique<Statement>(
            w, "DELETE FROM files WHERE key IN (SELECT key FROM temp.gone) AND ctime_ns < ?1");
        w.exec("CREATE TEMP TABLE IF NOT EXISTS replaced(key BLOB PRIMARY KEY, ctime_ns INTEGER) WITHOUT ROWID");
        s.clear_replaced = std::make_unique<Statement>(w, "DELETE FROM temp.replaced");
        s.add_replaced = std::make_unique<Statement>(w, "INSERT INTO temp.replaced VALUES(?1, ?2)");
        s.delete_replaced = std::make_unique<Statement>(
            w, "DELETE FROM files WHERE id IN (SELECT f.id FROM temp.replaced r JOIN files f ON f.key = r.key "
               "AND f.ctime_ns <= r.ctime_ns)");
    }

    std::unique_ptr<Reader> open_reader() {
        auto r = std::make_unique<Reader>();
        bool stale = false;
        r->db = read_connection(file_, &stale);
        if (stale) {
            const std::string line = "metahost: " + file_ + ": read without " + file_ +
                                     "-wal, which cannot be read from here: the latest changes may be missing\n";
            host::write_full(STDERR_FILENO, line.data(), line.size());
        }
        // An older index whose values are laid out as queries read them is
        // read as it is (the next index run upgrades it); an older one is refused.
        if (access_ == Access::ReadOnly) {
            version_ = checked_version(*r->db, false);
            if (version_ < kOldestReadVersion) {
                throw IndexError(file_ + ": an index of an older version (" + std::to_string(version_) +
                                 "); 'metahost index' upgrades it");
            }
        }
        r->lookup = std::make_unique<Statement>(*r->db, (std::string(kSelectState) + " WHERE f.key = ?1").c_str());
        return r;
    }

    // An older index read as it is keeps whole lines: they are read as the
    // fields an upgrade would make of them.
    const char* fields_column() const { return version_ >= 6 ? "f.fields" : "f.json"; }
    std::string fields_read(std::string_view stored, const FileStat& stat) const {
        return version_ >= 6 ? std::string(stored) : fields_of_line(std::string(stored), stat);
    }

    static StoredState state_of(const Statement& s, const std::string& path) {
        StoredState st;
        st.path = path;
        st.stamp = {s.column_int(0), s.column_int(1), s.column_int(2), static_cast<uint64_t>(s.column_int(3)),
                    static_cast<uint64_t>(s.column_int(4))};
        const int64_t status = s.column_int(5);
        st.status = status >= 0 && status < static_cast<int64_t>(kStatusCount) ? static_cast<Status>(status)
                                                                                : Status::Unsupported;
        st.importer_id = std::string(s.column_bytes(7));
        return st;
    }

    Writer& writable() {
        if (!writer_.db) throw IndexError(file_ + ": the index was opened for reading only");
        return writer_;
    }

    template <typename F>
    void in_transaction(F&& body) {
        Writer& w = writable();
        const TurnHeld held(*turn_);
        w.begin->run();
        try {
            body();
            w.commit->run();
        } catch (...) {
            sqlite3_exec(w.db->get(), "ROLLBACK", nullptr, nullptr, nullptr);
            // Ids made in the transaction are gone with it.
            w.keys.clear();
            w.states.clear();
            throw;
        }
    }

    int64_t intern(Statement& find, Statement& add, std::unordered_map<std::string, int64_t>& known,
                   const std::string& name) {
        if (auto it = known.find(name); it != known.end()) return it->second;
        int64_t id = 0;
        find.bind_text(1, name);
        if (find.step()) {
            id = find.column_int(0);
            find.reset();
        } else {
            find.reset();
            add.bind_text(1, name).run();
            id = sqlite3_last_insert_rowid(writer_.db->get());
        }
        known.emplace(name, id);
        return id;
    }

    uint64_t delete_tree(const std::string& path, RemovalGuard removal) {
        Writer& w = writable();
        const KeyRange r = subtree_range(path);
        w.delete_tree->bind_blob(1, r.low).bind_blob(2, r.high).bind(3, removal.changed_from_ns).run();
        return static_cast<uint64_t>(sqlite3_changes64(w.db->get()));
    }

    // A value waiting in a batch: its row and, for a text, its word row.
    struct PendingValue {
        int64_t file, seq, key;
        StoredValue value;
    };
    using Pending = std::vector<PendingValue>;

    void upsert_one(const Outcome& o, const std::string& key, int64_t indexed_ns, Pending& values) {
        Writer& w = writable();
        const FileResult& r = o.result;
        const int64_t state = intern(*w.find_state, *w.add_state, w.states, o.importer_id);
        Statement& f = *w.insert_file;
        f.bind_blob(1, key).bind(2, o.stamp.size).bind(3, o.stamp.mtime_ns).bind(4, o.stamp.ctime_ns);
        f.bind(5, static_cast<int64_t>(o.stamp.inode)).bind(6, static_cast<int64_t>(o.stamp.device));
        f.bind(7, state).bind(8, static_cast<int64_t>(r.status));
        r.content_type ? f.bind_text(9, *r.content_type) : f.bind_null(9);
        r.importer ? f.bind_text(10, *r.importer) : f.bind_null(10);
        f.bind_text(11, o.fields.empty() ? stored_fields(r, o.stamp.file_stat()) : o.fields);
        f.bind(12, indexed_ns);
        f.run();
        if (sqlite3_changes64(w.db->get()) == 0) return;  // a later state of it is stored
        const int64_t file = sqlite3_last_insert_rowid(w.db->get());
        int64_t seq = 0;
        uint64_t cut = 0;
        values.push_back({file, seq++, 0, name_value(last_component(r.path))});
        for (const auto& [name, value] : r.attributes.items()) {
            const int64_t key_id = intern(*w.find_key, *w.add_key, w.keys, name);
            for_each_stored_value(value, [&](const StoredValue& v) {
                if (seq <= kMaxValues) {
                    values.push_back({file, seq++, key_id, v});
                } else {
                    ++cut;
                }
            });
        }
        if (cut != 0) say_values_cut(file, o, cut);
    }

    // The word index holds kMaxValues values of a file (its row ids pack the
    // file and the value's place): the file's stored line says how many
    // more it has, which are kept in the line only. Rare: a statement of its own.
    void say_values_cut(int64_t file, const Outcome& o, uint64_t cut) {
        FileResult told = o.result;
        const std::string what = std::to_string(cut) + (cut == 1 ? " value" : " values") +
                                 " past the index's limit of " + std::to_string(kMaxValues) +
                                 " a file cannot be searched for";
        told.detail = told.detail.empty() ? what : told.detail + "; " + what;
        Statement(*writable().db, "UPDATE files SET fields = ?1 WHERE id = ?2")
            .bind_text(1, stored_fields(told, o.stamp.file_stat()))
            .bind(2, file)
            .run();
    }

    // The values' rows, many to a statement, then their words.
    void add_values(const Pending& values) {
        for (size_t at = 0; at < values.size(); at += kValuesPerInsert) {
            const size_t n = std::min(kValuesPerInsert, values.size() - at);
            Statement& s = insert_values(n);
            for (size_t i = 0; i < n; ++i) {
                const PendingValue& p = values[at + i];
                const int first = static_cast<int>(5 * i);
                s.bind(first + 1, p.file).bind(first + 2, p.seq).bind(first + 3, p.key);
                p.value.number ? s.bind_blob(first + 4, *p.value.number) : s.bind_null(first + 4);
                p.value.text ? s.bind_text(first + 5, *p.value.text) : s.bind_null(first + 5);
            }
            s.run();
        }
        Writer& w = writable();
        for (const PendingValue& p : values) {
            if (p.value.text) w.insert_word->bind(1, (p.file << kSeqBits) | p.seq).bind_text(2, *p.value.text).run();
        }
    }

    // The insert of `n` value rows, prepared once.
    Statement& insert_values(size_t n) {
        Writer& w = writable();
        auto& slot = w.insert_values[n];
        if (!slot) {
            std::string sql = "INSERT OR FAIL INTO attrs(file, seq, key, number, text) VALUES ";  // OR FAIL: as for files
            for (size_t i = 0; i < n; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
            slot = std::make_unique<Statement>(*w.db, sql.c_str());
        }
        return *slot;
    }

    // A file's new name is its value 0; its change time follows the rename.
    void renamed_file(int64_t id, const std::string& path, const std::optional<FileStamp>& stamp) {
        Writer& w = writable();
        w.delete_name->bind(1, id).run();  // its word goes with it
        add_value(id, 0, 0, name_value(last_component(path)));
        if (!stamp) return;
        w.restamp->bind(1, stamp->ctime_ns).bind(2, id).bind(3, stamp->size).bind(4, stamp->mtime_ns);
        w.restamp->bind(5, static_cast<int64_t>(stamp->inode)).bind(6, static_cast<int64_t>(stamp->device)).run();
    }

    static StoredValue name_value(const std::string& file_name) {
        return StoredValue{number_key(std::string_view(file_name)), file_name};
    }

    // A value's row and its word row, now.
    void add_value(int64_t file, int64_t seq, int64_t key, const StoredValue& v) {
        Writer& w = writable();
        Statement& s = *w.insert_value;
        s.bind(1, file).bind(2, seq).bind(3, key);
        v.number ? s.bind_blob(4, *v.number) : s.bind_null(4);
        v.text ? s.bind_text(5, *v.text) : s.bind_null(5);
        s.run();
        if (v.text) w.insert_word->bind(1, (file << kSeqBits) | seq).bind_text(2, *v.text).run();
    }

    std::string file_;
    Access access_;
    int version_ = kSchemaVersion;  // the schema's, as opened
    // Declared before the connections, so closed after them, also when the
    // constructor throws.
    std::optional<IndexFile> lock_;
    std::unique_ptr<WriteTurn> turn_;
    std::mutex write_lock_;
    Writer writer_;
    // Lookups, queries and counts share one read connection, one at a time
    // (a query's callback may look up).
    std::recursive_mutex reader_lock_;
    std::unique_ptr<Reader> reader_;
};

IndexSummary SqliteStore::summary() {
    const auto connection = read_connection(file_);
    return sqlite_summary(*connection, version_);
}

CheckReport SqliteStore::check() {
    const auto connection = read_connection(file_);
    return check_sqlite_index(*connection, fields_column());
}

}  // namespace

std::unique_ptr<IndexStore> open_sqlite_store(const std::string& file, Access access) {
    return std::make_unique<SqliteStore>(file, access);
}

}  // namespace metahost::index
