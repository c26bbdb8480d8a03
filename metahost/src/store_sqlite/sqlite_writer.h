// The SQLite store's writes and moves, on its one write connection. Every
// write transaction holds the writers' turn on the index file from its start
// to its commit. One call at a time: the store serialises them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/index_store.h"
#include "index/path_key.h"
#include "index/stored_values.h"
#include "store_sqlite/checkpointer.h"
#include "store_sqlite/index_file.h"
#include "store_sqlite/sqlite_handle.h"
#include "store_sqlite/word_writes.h"
#include "store_sqlite/write_statements.h"
#include "store_sqlite/write_turn.h"

namespace metahost::index {

class SqliteWriter {
public:
    // Opens the index in `file` for writing (making it when `create`),
    // brings its schema up to date and prepares the statements. Throws
    // IndexError.
    SqliteWriter(const std::string& file, bool create);
    ~SqliteWriter();
    SqliteWriter(const SqliteWriter&) = delete;
    SqliteWriter& operator=(const SqliteWriter&) = delete;

    // A writer that fills an empty index (a first index) makes its search
    // indexes here, at the end of its run, or when it closes
    // (search_indexes.h); others have them already.
    void finish_filling();

    // Runs `body` as one write transaction; rolls it back when `body` throws.
    void in_transaction(const std::function<void()>& body);

    // The rest run inside a transaction.

    // Stores the outcomes of `batch`, the last of a path given twice.
    void upsert(const std::vector<Outcome>& batch);
    void record_root(const std::string& root, int64_t when_ns);
    // The files (or roots) whose keys are in `keys`, stored before `guard`'s
    // time, are removed; answers how many files were.
    uint64_t delete_files(const KeyRange& keys, RemovalGuard guard);
    void delete_roots(const KeyRange& keys, RemovalGuard guard);
    // The files of exactly these walk keys, stored before `guard`'s time.
    uint64_t delete_keys(const std::vector<std::string>& keys, RemovalGuard guard);
    // Gives `from_key` and the keys in `under` `to_key` in place of
    // `from_key`; answers how many files moved.
    uint64_t rebase_keys(const std::string& from_key, const KeyRange& under, const std::string& to_key);
    // The file moved to `to`, if it is one, takes its new name and, where
    // its stamp still matches `stamp`, its change time.
    void renamed(const std::string& to, const std::optional<FileStamp>& stamp);

private:
    // A value waiting in a batch: its row and, for a text, its word row.
    struct PendingValue {
        int64_t file, seq, key;
        StoredValue value;
    };
    using Pending = std::vector<PendingValue>;

    int64_t intern(Statement& find, Statement& add, std::unordered_map<std::string, int64_t>& known,
                   const std::string& name);
    void bind_columns(Statement& s, const Outcome& o, int64_t indexed_ns);
    void store_one(const Outcome& o, const std::string& key, int64_t indexed_ns, Pending& added, Pending& replacing);
    bool insert_new(const Outcome& o, const std::string& key, int64_t indexed_ns, Pending& values);
    void queue_values(const Outcome& o, int64_t file, Pending& values);
    void say_values_cut(int64_t file, const Outcome& o, uint64_t cut);
    void rewrite_values(const Pending& fresh, Pending& added, WordWrites& words);
    void rewrite_file(const PendingValue* fresh, int64_t n, Pending& added, WordWrites& words);
    void add_values(const Pending& values);
    void add_value(int64_t file, int64_t seq, int64_t key, const StoredValue& v);
    uint64_t changes() const;

    // Declared before the connection, so closed after it, also when the
    // constructor throws.
    IndexFile file_;
    WriteTurn turn_;
    Connection db_;
    WriteStatements s_;
    Checkpointer checkpointer_;  // after the connection: stopped before it closes
    std::unordered_map<std::string, int64_t> keys_, states_;  // ids known in this transaction's state
    bool filling_ = false;  // the search indexes wait for finish_filling
};

}  // namespace metahost::index
