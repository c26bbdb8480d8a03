#include "store_sqlite/sqlite_writer.h"

#include <algorithm>

#include "base/time_text.h"
#include "index/number_key.h"
#include "index/stored_line.h"
#include "store_sqlite/search_indexes.h"
#include "store_sqlite/sqlite_schema.h"
#include "store_sqlite/store_connections.h"

namespace metahost::index {

namespace {

// Rows of a file's values: seq 0 is the name, so attributes start at 1.
constexpr int64_t kMaxValues = (int64_t{1} << kSeqBits) - 1;
// Value rows stored by one statement, at most.
constexpr size_t kValuesPerInsert = 64;

std::string last_component(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

StoredValue name_value(const std::string& file_name) {
    return StoredValue{number_key(std::string_view(file_name)), file_name};
}

// Whether the column of `row` holds `bytes` as a value of `type`, or null
// for none.
bool holds(const Statement& row, int column, int type, const std::optional<std::string>& bytes) {
    const int stored = sqlite3_column_type(row.get(), column);
    return bytes ? stored == type && row.column_bytes(column) == *bytes : stored == SQLITE_NULL;
}

// The write connection `db` made ready for the statements: set up, its
// schema brought up to date with the turn held, in WAL mode.
Connection& ready_to_write(Connection& db, WriteTurn& turn, bool create) {
    configure(db);
    if (sqlite3_db_readonly(db.get(), "main") == 1) {
        throw IndexError(db.file() + ": the database is read-only (cannot write the index)");
    }
    const TurnHeld held(turn);
    bring_schema_up_to_date(db, create);
    Statement mode(db, "PRAGMA journal_mode = WAL");
    if (!mode.step() || mode.column_bytes(0) != "wal") db.fail("cannot switch the index to WAL mode");
    db.exec("PRAGMA synchronous = NORMAL");
    return db;
}

}  // namespace

SqliteWriter::SqliteWriter(const std::string& file, bool create)
    : file_(file, create),
      turn_(file, file_.fd()),
      db_(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX),
      s_(ready_to_write(db_, turn_, create)),
      checkpointer_(file, db_) {
    // A first index fills the index without its search indexes; an index
    // left without them by one that was killed gets them back first.
    const TurnHeld held(turn_);
    if (create && drop_search_indexes_if_empty(db_)) {
        filling_ = true;
    } else if (lacks_search_indexes(db_)) {
        make_search_indexes(file);
    }
}

SqliteWriter::~SqliteWriter() {
    // At the latest: a writer that cannot make them leaves them to the next.
    try {
        finish_filling();
    } catch (...) {
    }
}

void SqliteWriter::finish_filling() {
    if (!filling_) return;
    checkpointer_.before_transaction();
    const TurnHeld held(turn_);
    make_search_indexes(db_.file());
    filling_ = false;
}

void SqliteWriter::in_transaction(const std::function<void()>& body) {
    checkpointer_.before_transaction();  // not in the turn: other writers need not wait for it
    const TurnHeld held(turn_);
    s_.begin.run();
    try {
        body();
        s_.commit.run();
    } catch (...) {
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        // Ids made in the transaction are gone with it.
        keys_.clear();
        states_.clear();
        throw;
    }
}

uint64_t SqliteWriter::changes() const { return static_cast<uint64_t>(sqlite3_changes64(db_.get())); }

// A batch inserts its new files and writes the files stored already in
// place: each keeps its row, and of its values only those that differ from
// the stored ones are written (a file saved again with the same values costs
// its row alone). The values' rows follow, and the word index's changes
// last, in the order of their rows (word_writes.h).
void SqliteWriter::upsert(const std::vector<Outcome>& batch) {
    std::vector<std::string> keys;
    keys.reserve(batch.size());
    for (const Outcome& o : batch) keys.push_back(walk_key(o.result.path));
    std::unordered_map<std::string_view, size_t> last;  // a path given twice: its last outcome
    for (size_t i = 0; i < batch.size(); ++i) last[keys[i]] = i;
    Pending added, replacing;
    const int64_t now = now_ns();
    for (size_t i = 0; i < batch.size(); ++i) {
        if (last.at(keys[i]) == i) store_one(batch[i], keys[i], now, added, replacing);
    }
    WordWrites words;
    rewrite_values(replacing, added, words);
    add_values(added);
    for (const PendingValue& p : added) {
        if (p.value.text) words.add(word_row(p.file, p.seq), *p.value.text);
    }
    words.in_row_order([&](const WordWrites::Write& w) {
        Statement& s = w.removed ? s_.delete_word : s_.insert_word;
        s.bind(1, w.row).bind_text(2, w.text).run();
    });
}

void SqliteWriter::record_root(const std::string& root, int64_t when_ns) {
    s_.record_root.bind_blob(1, walk_key(root)).bind(2, when_ns).run();
}

uint64_t SqliteWriter::delete_files(const KeyRange& keys, RemovalGuard guard) {
    s_.delete_tree.bind_blob(1, keys.low).bind_blob(2, keys.high).bind(3, guard.changed_from_ns).run();
    return changes();
}

void SqliteWriter::delete_roots(const KeyRange& keys, RemovalGuard guard) {
    s_.delete_roots.bind_blob(1, keys.low).bind_blob(2, keys.high).bind(3, guard.changed_from_ns).run();
}

uint64_t SqliteWriter::delete_keys(const std::vector<std::string>& keys, RemovalGuard guard) {
    s_.clear_gone.run();
    for (const std::string& key : keys) s_.add_gone.bind_blob(1, key).run();
    s_.delete_gone.bind(1, guard.changed_from_ns).run();
    return changes();
}

uint64_t SqliteWriter::rebase_keys(const std::string& from_key, const KeyRange& under, const std::string& to_key) {
    s_.move_tree.bind(1, static_cast<int64_t>(from_key.size())).bind_blob(2, to_key);
    s_.move_tree.bind_blob(3, from_key).bind_blob(4, under.low).bind_blob(5, under.high).run();
    return changes();
}

// A file's new name is its value 0; its change time follows the rename.
void SqliteWriter::renamed(const std::string& to, const std::optional<FileStamp>& stamp) {
    int64_t id = 0;
    {
        const StatementUse find(s_.find_file);
        find->bind_blob(1, walk_key(to));
        if (!find->step()) return;
        id = find->column_int(0);
    }
    s_.delete_name.bind(1, id).run();  // its word goes with it
    add_value(id, 0, 0, name_value(last_component(to)));
    if (!stamp) return;
    s_.restamp.bind(1, stamp->ctime_ns).bind(2, id).bind(3, stamp->size).bind(4, stamp->mtime_ns);
    s_.restamp.bind(5, static_cast<int64_t>(stamp->inode)).bind(6, static_cast<int64_t>(stamp->device)).run();
}

int64_t SqliteWriter::intern(Statement& find, Statement& add, std::unordered_map<std::string, int64_t>& known,
                             const std::string& name) {
    if (auto it = known.find(name); it != known.end()) return it->second;
    int64_t id = 0;
    bool found = false;
    {
        const StatementUse use(find);
        find.bind_text(1, name);
        found = find.step();
        if (found) id = find.column_int(0);
    }
    if (!found) {
        add.bind_text(1, name).run();
        id = sqlite3_last_insert_rowid(db_.get());
    }
    known.emplace(name, id);
    return id;
}

// Binds the columns of a file's row but the first (its key or its id).
void SqliteWriter::bind_columns(Statement& f, const Outcome& o, int64_t indexed_ns) {
    const FileResult& r = o.result;
    const int64_t state = intern(s_.find_state, s_.add_state, states_, o.importer_id);
    f.bind(2, o.stamp.size).bind(3, o.stamp.mtime_ns).bind(4, o.stamp.ctime_ns);
    f.bind(5, static_cast<int64_t>(o.stamp.inode)).bind(6, static_cast<int64_t>(o.stamp.device));
    f.bind(7, state).bind(8, static_cast<int64_t>(r.status));
    r.content_type ? f.bind_text(9, *r.content_type) : f.bind_null(9);
    r.importer ? f.bind_text(10, *r.importer) : f.bind_null(10);
    f.bind_text(11, o.fields.empty() ? stored_fields(r, o.stamp.file_stat()) : o.fields);
    f.bind(12, indexed_ns);
}

// Inserts the file's row or writes the stored one again in place, and
// queues its values (in `replacing` for a stored file, to be compared with
// its stored ones); nothing when the stored outcome is of a later state of
// the file. A writer filling an empty index tries the insert first (its
// files are seldom stored); any other looks the row up first, cheaper than
// an insert that finds it.
void SqliteWriter::store_one(const Outcome& o, const std::string& key, int64_t indexed_ns, Pending& added,
                             Pending& replacing) {
    if (filling_ && insert_new(o, key, indexed_ns, added)) return;
    bool stored = false;
    int64_t file = 0, stored_ctime_ns = 0;
    {
        const StatementUse find(s_.find_file);
        find->bind_blob(1, key);
        stored = find->step();
        if (stored) {
            file = find->column_int(0);
            stored_ctime_ns = find->column_int(1);
        }
    }
    if (!stored) {
        insert_new(o, key, indexed_ns, added);
    } else if (stored_ctime_ns <= o.stamp.ctime_ns) {
        bind_columns(s_.update_file.bind(1, file), o, indexed_ns);
        s_.update_file.run();
        queue_values(o, file, replacing);
    }
}

// Inserts the file's row and queues its values; false when a row is stored
// at its path already (and nothing was inserted).
bool SqliteWriter::insert_new(const Outcome& o, const std::string& key, int64_t indexed_ns, Pending& values) {
    bind_columns(s_.insert_file.bind_blob(1, key), o, indexed_ns);
    s_.insert_file.run();
    if (changes() == 0) return false;
    queue_values(o, sqlite3_last_insert_rowid(db_.get()), values);
    return true;
}

// Queues the file's values, its name first; says in its stored line how
// many did not fit.
void SqliteWriter::queue_values(const Outcome& o, int64_t file, Pending& values) {
    const FileResult& r = o.result;
    int64_t seq = 0;
    uint64_t cut = 0;
    values.push_back({file, seq++, 0, name_value(last_component(r.path))});
    for (const auto& [name, value] : r.attributes.items()) {
        const int64_t key_id = intern(s_.find_key, s_.add_key, keys_, name);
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
void SqliteWriter::say_values_cut(int64_t file, const Outcome& o, uint64_t cut) {
    FileResult told = o.result;
    const std::string what = std::to_string(cut) + (cut == 1 ? " value" : " values") + " past the index's limit of " +
                             std::to_string(kMaxValues) + " a file cannot be searched for";
    told.detail = told.detail.empty() ? what : told.detail + "; " + what;
    Statement(db_, "UPDATE files SET fields = ?1 WHERE id = ?2")
        .bind_text(1, stored_fields(told, o.stamp.file_stat()))
        .bind(2, file)
        .run();
}

// Brings the stored values of each file in `fresh` (all the values of
// each, one file after another) to those.
void SqliteWriter::rewrite_values(const Pending& fresh, Pending& added, WordWrites& words) {
    for (size_t at = 0; at < fresh.size();) {
        size_t end = at + 1;
        while (end < fresh.size() && fresh[end].file == fresh[at].file) ++end;
        rewrite_file(&fresh[at], static_cast<int64_t>(end - at), added, words);
        at = end;
    }
}

// Brings the stored values of one file to its `n` values `fresh`, places 0
// to n - 1: a row that differs is updated, a place it did not have is queued
// in `added`, the places past n are removed (with their words); the word
// index's changes go to `words`.
void SqliteWriter::rewrite_file(const PendingValue* fresh, int64_t n, Pending& added, WordWrites& words) {
    const int64_t file = fresh[0].file;
    std::vector<int64_t> differ;
    int64_t next = 0;  // the first place not yet compared
    bool fewer = false;
    {
        const StatementUse stored(s_.stored_values);
        stored->bind(1, file);
        while (stored->step()) {
            const int64_t seq = stored->column_int(0);
            if (seq >= n) {
                fewer = true;
                break;
            }
            for (; next < seq; ++next) added.push_back(fresh[next]);
            next = seq + 1;
            const StoredValue& v = fresh[seq].value;
            const bool same_text = holds(*stored, 3, SQLITE_TEXT, v.text);
            if (same_text && stored->column_int(1) == fresh[seq].key && holds(*stored, 2, SQLITE_BLOB, v.number)) {
                continue;
            }
            differ.push_back(seq);
            if (same_text) continue;
            if (!stored->column_null(3)) words.remove(word_row(file, seq), std::string(stored->column_bytes(3)));
            if (v.text) words.add(word_row(file, seq), *v.text);
        }
    }
    for (; next < n; ++next) added.push_back(fresh[next]);
    for (const int64_t seq : differ) {
        const PendingValue& p = fresh[seq];
        Statement& s = s_.update_value;
        s.bind(1, file).bind(2, seq).bind(3, p.key);
        p.value.number ? s.bind_blob(4, *p.value.number) : s.bind_null(4);
        p.value.text ? s.bind_text(5, *p.value.text) : s.bind_null(5);
        s.run();
    }
    if (fewer) s_.delete_values_from.bind(1, file).bind(2, n).run();
}

// The values' rows, many to a statement (their words are the caller's).
void SqliteWriter::add_values(const Pending& values) {
    for (size_t at = 0; at < values.size(); at += kValuesPerInsert) {
        const size_t n = std::min(kValuesPerInsert, values.size() - at);
        Statement& s = s_.insert_values(n);
        for (size_t i = 0; i < n; ++i) {
            const PendingValue& p = values[at + i];
            const int first = static_cast<int>(5 * i);
            s.bind(first + 1, p.file).bind(first + 2, p.seq).bind(first + 3, p.key);
            p.value.number ? s.bind_blob(first + 4, *p.value.number) : s.bind_null(first + 4);
            p.value.text ? s.bind_text(first + 5, *p.value.text) : s.bind_null(first + 5);
        }
        s.run();
    }
}

// A value's row and its word row, now.
void SqliteWriter::add_value(int64_t file, int64_t seq, int64_t key, const StoredValue& v) {
    Statement& s = s_.insert_value;
    s.bind(1, file).bind(2, seq).bind(3, key);
    v.number ? s.bind_blob(4, *v.number) : s.bind_null(4);
    v.text ? s.bind_text(5, *v.text) : s.bind_null(5);
    s.run();
    if (v.text) s_.insert_word.bind(1, word_row(file, seq)).bind_text(2, *v.text).run();
}

}  // namespace metahost::index
