// The index's storage: what metahost keeps of every file it imported, behind
// one narrow interface so that another database can take SQLite's place.
//
// Paths are absolute and raw bytes. "Walk order" is the order in which the
// walk meets files: directory by directory, entry names in byte order, a
// directory's files before the names that sort after the directory (the
// order of the paths compared with '/' below every other byte).
//
// Guarantees of every implementation:
// - Each write call (upsert, remove_tree, remove_entries, move_tree) is one transaction:
//   after it returns its effect is committed and survives the process being
//   killed; a process killed during it leaves no part of it.
// - Writes are serialised inside the store: one writer, whatever thread calls.
//   Stores of the same index (in other processes too) take turns, one write
//   transaction at a time, so several writers may be open at once.
// - An outcome never replaces a stored one of a later state of the file (a
//   later change time): another writer stored it since.
// - Each read call (lookup, file, stream_under, query, count) sees one consistent
//   committed state, also while another process writes; reads may be called
//   from any thread, also while a write runs on another thread (lookups,
//   queries and counts take turns; each stream reads on its own).
// - Failures are thrown as IndexError (with a message for the user), never
//   reported as success.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/file_result.h"
#include "index/query.h"

namespace metahost::index {

// The fields of a file's status that tell whether it changed since it was
// imported: a file is unchanged when all of them match.
struct FileStamp {
    int64_t size = 0;
    int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
    int64_t ctime_ns = 0;  // status change time, nanoseconds since the epoch
    uint64_t inode = 0;
    uint64_t device = 0;
    bool operator==(const FileStamp&) const = default;
    FileStat file_stat() const { return {size, mtime_ns}; }
};

// One file's outcome, to be stored.
struct Outcome {
    FileResult result;        // result.path: absolute; result.stat: the stamp's size and mtime
    FileStamp stamp;          // taken before the file was read
    std::string importer_id;  // identity of the importer state that answered (see change_check.h)
    // The fields stored of the result (stored_line.h), when the caller has
    // made them (on its own thread, sparing the writer); else the store makes them.
    std::string fields{};
};

// What a lookup or a stream gives of a stored file: enough to decide whether
// it must be imported again.
struct StoredState {
    std::string path;
    FileStamp stamp;
    std::string importer_id;
    Status status = Status::Unsupported;
};

// A file found by a query: its path and the stored fields of its outcome,
// which with the path make its `import --json` line (see stored_line.h).
struct Found {
    std::string path;
    std::string fields;
    FileStat stat;  // the stamp's size and modification time
    // The source that stored it, in an index of several sources (a
    // server's); empty in one that holds this machine's files only.
    std::string source{};
};

// All the index holds of one file.
struct StoredFile {
    Found found;  // found.source: as a query's
    std::string importer_id;
    std::optional<int64_t> indexed_ns;  // when its outcome was stored; none in an index from before this was kept
};

class IndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A removal decided on an earlier reading of the index, while other writers
// may store files: a file whose stored change time is `changed_from_ns` or
// later was stored after that reading and is kept. The default keeps none.
struct RemovalGuard {
    int64_t changed_from_ns = INT64_MAX;
};

// A count of files with one value (null: none, such as no importer).
struct NamedCount {
    std::optional<std::string> name;
    uint64_t files = 0;
};

// A root that runs have brought up to date: its files now, and when the
// last run that brought all of it up to date ended.
struct RootRun {
    std::string path;
    uint64_t files = 0;
    int64_t completed_ns = 0;
};

// What the index holds, summed up.
struct IndexSummary {
    int version = 0;  // of the schema
    uint64_t files = 0;
    std::array<uint64_t, kStatusCount> by_status{};
    std::vector<NamedCount> by_importer;  // most files first, then by name
    std::vector<NamedCount> by_type;      // the same, at most kTopTypes
    uint64_t types = 0;                   // content types in all
    // In path order; none in an index from before roots were recorded.
    std::optional<std::vector<RootRun>> roots;
    // In an index of several sources (a server's): the source the counts
    // and roots above are of, and the files of every source, most first.
    std::optional<std::string> source;
    std::vector<NamedCount> by_source;
};
inline constexpr size_t kTopTypes = 10;

// The problems a consistency check found; empty when the index is sound.
struct CheckReport {
    std::vector<std::string> problems;
    uint64_t files = 0;
};

// The files a store keeps an index in, so that no run imports them: the
// database, and the companions that come and go beside it, named by what
// follows the database's name ("-wal", say).
struct StoreFiles {
    std::string database;  // as the index's location spells it
    std::vector<std::string> companions;
};

// How much room the index takes; -1 where it cannot be told or there is none.
struct StoreSize {
    int64_t bytes = -1;      // the database's
    int64_t log_bytes = -1;  // its write-ahead log's, not yet moved into the database
};

// A command that writes the index now, as the store keeps them on record.
struct RunningWriter {
    std::string command;  // "index", "forget" or "watch"
    int pid = 0;
    std::vector<std::string> roots;  // absolute paths, as the command was given them
    int64_t since = 0;               // when it started, seconds since the epoch
};

// A writer on record for as long as this lives; a writer that is killed
// drops off the record by itself.
class WriterMark {
public:
    virtual ~WriterMark() = default;
};

class IndexStore {
public:
    virtual ~IndexStore() = default;

    // Inserts or replaces the stored outcome of every file in `batch` (by
    // path), its attributes and words included; one transaction.
    virtual void upsert(const std::vector<Outcome>& batch) = 0;
    // The same, but it may return while the batch is still being stored
    // (a store that writes two batches at once): its failure is then thrown
    // by the store's next write, or by settle(). `batch` may be freed once
    // this returns.
    virtual void upsert_ahead(const std::vector<Outcome>& batch) { upsert(batch); }
    // Waits for every batch upsert_ahead handed over; throws the failure of
    // one that was not stored.
    virtual void settle() {}
    // Removes `path` and every file under it (a file, or a directory's whole
    // tree) in one statement; answers how many files were removed.
    virtual uint64_t remove_tree(const std::string& path, RemovalGuard guard = {}) = 0;
    // Removes the files `names` of directory `dir` (those paths only, not
    // what lies under them) in one statement; answers how many were removed.
    virtual uint64_t remove_entries(const std::string& dir, const std::vector<std::string>& names,
                                    RemovalGuard guard = {}) = 0;

    // Moves `from` and everything under it to `to` (a file or a directory
    // renamed), keeping what was stored of each file; what was stored at `to`
    // or under it is replaced. One statement for the whole tree. A rename
    // changes a file's change time: when `to` is a file, `file_stamp` is its
    // stamp now, and the stored change time is brought up to date when the
    // rest of the stamp still matches. Answers how many files were moved.
    virtual uint64_t move_tree(const std::string& from, const std::string& to,
                               const std::optional<FileStamp>& file_stamp) = 0;

    // The stored state of one file, if it is stored.
    virtual std::optional<StoredState> lookup(const std::string& path) = 0;
    // Everything stored of one file, if it is stored.
    virtual std::optional<StoredFile> file(const std::string& path) = 0;
    // Every stored file that is `root` or under it, in walk order, streamed
    // (memory does not grow with the number of rows). `each` answers false to
    // stop. `each` may call this store's writes: the stream reads the
    // snapshot taken at its start and does not see them.
    virtual void stream_under(const std::string& root, const std::function<bool(const StoredState&)>& each) = 0;

    // The files matching `query`, of every source, in path byte order (one
    // path of several sources by source), at most `limit` (0: no limit);
    // `each` answers false to stop. The lookups, streams and writes above
    // and below keep to the store's own source.
    virtual void query(const QueryNode& query, uint64_t limit, const std::function<bool(const Found&)>& each) = 0;
    virtual uint64_t count(const QueryNode& query) = 0;

    // The database's own integrity check and the index's consistency checks.
    virtual CheckReport check() = 0;

    // Called once a run has stored all it will: a store finishes here what
    // it put off while the run filled it (reads are right before it too,
    // only slower). Throws IndexError.
    virtual void finish_run() {}

    // Records that a run over each of `roots` (absolute) has just brought
    // all of it up to date, at `when_ns`; one transaction. remove_tree
    // forgets the roots it removes.
    virtual void record_complete_run(const std::vector<std::string>& roots, int64_t when_ns) = 0;
    // The counts and roots of the index, from one consistent state.
    virtual IndexSummary summary() = 0;

    // The files the index is kept in; none for a store that keeps no files
    // here (a server's).
    virtual std::optional<StoreFiles> files() const = 0;
    virtual StoreSize size() = 0;
    // Puts this process on record as a writer running `command` over
    // `roots` until the answer is destroyed.
    virtual std::unique_ptr<WriterMark> mark_writer(std::string command, std::vector<std::string> roots) = 0;
    // The writers on record that run now, oldest first. Throws IndexError
    // when the record cannot be read (its permissions may be tighter than
    // the index's).
    virtual std::vector<RunningWriter> writers() = 0;
};

// ReadOnly and ReadWrite open an index that exists; Create (index and watch
// only) makes one first in a file that does not exist or is empty.
enum class Access { ReadOnly, ReadWrite, Create };

}  // namespace metahost::index
