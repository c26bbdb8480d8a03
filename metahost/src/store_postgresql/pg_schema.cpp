#include "store_postgresql/pg_schema.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "index/index_store.h"

namespace metahost::index {

namespace {

// files: one row per file of each source (the machine that indexed it); key
// is the walk key (path_key.h), fields the outcome's stored fields
// (stored_line.h): a move changes key alone.
// type_words and importer_words hold the tokens of those texts for KEY:WORD,
// type_number and importer_number their number keys. attrs: one row per
// value a query reaches: seq 0 the name (key 0), then every attribute value.
// words: each word of each text value, at its place in the value, as this
// program splits them. Texts are bytea: compared byte for byte, any bytes.
// The searches' indexes of values and words are not made with the tables
// but at the end of the first run (kSearchIndexes).
constexpr const char* kTables = R"(
CREATE TABLE metahost_meta(name text PRIMARY KEY, value text NOT NULL);
CREATE TABLE keys(id serial PRIMARY KEY, name bytea NOT NULL UNIQUE);
CREATE TABLE files(
  id bigserial PRIMARY KEY,
  source bytea NOT NULL, key bytea NOT NULL,
  size bigint NOT NULL, mtime_ns bigint NOT NULL, ctime_ns bigint NOT NULL,
  inode bigint NOT NULL, device bigint NOT NULL,
  importer_id text NOT NULL, status integer NOT NULL,
  content_type bytea, importer bytea,
  type_words bytea, importer_words bytea, type_number bytea, importer_number bytea,
  fields text NOT NULL, indexed_ns bigint NOT NULL,
  UNIQUE(source, key));
CREATE TABLE attrs(
  file bigint NOT NULL REFERENCES files ON DELETE CASCADE,
  seq integer NOT NULL, key integer NOT NULL, number bytea, text bytea,
  PRIMARY KEY(file, seq));
CREATE TABLE words(
  file bigint NOT NULL, seq integer NOT NULL, pos integer NOT NULL, word bytea NOT NULL,
  FOREIGN KEY(file, seq) REFERENCES attrs ON DELETE CASCADE);
CREATE INDEX words_by_value ON words(file, seq, pos);
CREATE TABLE roots(source bytea NOT NULL, key bytea NOT NULL, completed_ns bigint NOT NULL, PRIMARY KEY(source, key));
)";

// Version 2 keeps the writers that run now (pg_writers.h): the root each
// writes, who it is, and the server connection that holds its lock.
constexpr const char* kWriters = R"(
CREATE TABLE metahost_writers(
  source bytea NOT NULL, root bytea NOT NULL, host text NOT NULL, pid integer NOT NULL, command text NOT NULL,
  since bigint NOT NULL, backend integer NOT NULL);
)";

// Version 3 keeps values and words in step with their files by its own
// statements: the foreign keys' checks cost every row of every batch.
constexpr const char* kNoForeignKeys = R"(
ALTER TABLE words DROP CONSTRAINT words_file_seq_fkey;
ALTER TABLE attrs DROP CONSTRAINT attrs_file_fkey;
)";

// Made at once over the rows of a first run, rather than row by row as it
// stores them, they take a third of its time.
constexpr const char* kSearchIndexes[] = {
    "CREATE INDEX IF NOT EXISTS attrs_by_number ON attrs(key, number) WHERE number IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS attrs_by_text ON attrs(key, text) WHERE text IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS words_by_word ON words(word)",
};
constexpr const char* kHasSearchIndexes =
    "SELECT count(*) = 3 FROM pg_indexes WHERE schemaname = current_schema() AND indexname IN "
    "('attrs_by_number', 'attrs_by_text', 'words_by_word')";

// Step N brings version N to N + 1.
constexpr const char* kSteps[] = {kTables, kWriters, kNoForeignKeys};
static_assert(std::size(kSteps) == kPgSchemaVersion);

constexpr int64_t kSchemaLock = 0x4d48'4958;  // an advisory lock: making the tables

}  // namespace

namespace {

constexpr const char* kVersion = "SELECT value FROM metahost_meta WHERE name = 'version'";

// The version row, or nothing when the database has no index. A reader
// asks in one request, a missing table being the answer "none"; a writer
// asks first whether the table is there, since it may ask inside the
// transaction that makes the tables, which an error would end.
std::optional<PgResult> version_row(PgConnection& db, bool may_make) {
    if (!may_make) return db.exec_unless_no_table(kVersion);
    if (db.exec("SELECT to_regclass('metahost_meta') IS NOT NULL").text(0, 0) != "t") return std::nullopt;
    return db.exec(kVersion);
}

}  // namespace

int pg_schema_version(PgConnection& db, bool may_make) {
    const std::optional<PgResult> row = version_row(db, may_make);
    if (!row) {
        if (may_make) return 0;
        throw IndexError(db.where() + ": no index in this database ('metahost index' makes one)");
    }
    const PgResult& v = *row;
    if (v.rows() == 0) throw IndexError(db.where() + ": not a metahost index (its version is missing); not touched");
    const int version = static_cast<int>(v.integer(0, 0));
    if (version > kPgSchemaVersion) {
        throw IndexError(db.where() + ": made by a newer metahost (index version " + std::to_string(version) +
                         ", this one reads up to " + std::to_string(kPgSchemaVersion) + "); not touched");
    }
    return version;
}

namespace {

// Holds the schema's advisory lock for the connection's session, taken
// before the transaction that makes the tables: a transaction that starts
// with the lock held sees the tables of one that ended before (a lock taken
// inside it would leave the server's cached "no such table" in place).
class SchemaLock {
public:
    explicit SchemaLock(PgConnection& db) : db_(db) {
        db_.exec("SELECT pg_advisory_lock($1)", {PgParam::integer(kSchemaLock)});
    }
    ~SchemaLock() {
        try {
            db_.exec("SELECT pg_advisory_unlock($1)", {PgParam::integer(kSchemaLock)});
        } catch (const IndexError&) {
            // A connection that is gone holds no lock.
        }
    }
    SchemaLock(const SchemaLock&) = delete;
    SchemaLock& operator=(const SchemaLock&) = delete;

private:
    PgConnection& db_;
};

}  // namespace

void prepare_pg_schema(PgConnection& db) {
    if (pg_schema_version(db, true) == kPgSchemaVersion) return;
    const SchemaLock lock(db);
    db.exec("BEGIN");
    try {
        const int from = pg_schema_version(db, true);  // again, with the lock held
        try {
            for (int v = from; v < kPgSchemaVersion; ++v) db.exec(kSteps[v]);
        } catch (const IndexError& e) {
            if (std::string_view(e.what()).find("permission denied") == std::string_view::npos) throw;
            throw IndexError(std::string(e.what()) +
                             " (making the index's tables needs a role that may create tables in the database)");
        }
        db.exec("INSERT INTO metahost_meta VALUES('version', $1::text) ON CONFLICT (name) DO UPDATE SET value = "
                "excluded.value",
                {PgParam::integer(kPgSchemaVersion)});
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (const IndexError&) {
            // The first failure is the one to tell.
        }
        throw;
    }
}

bool make_pg_search_indexes(PgConnection& db) {
    if (db.exec(kHasSearchIndexes).text(0, 0) == "t") return false;
    const SchemaLock lock(db);  // two writers ending their first runs at once: one makes them
    try {
        // Each in a transaction of its own, which holds one table's lock
        // while it waits for the writers of that table alone.
        for (const char* sql : kSearchIndexes) db.exec(sql);
    } catch (const IndexError& e) {
        // A role that does not own the tables leaves them to one that does.
        if (std::string_view(e.what()).find("must be owner") != std::string_view::npos) return false;
        throw;
    }
    return true;
}

bool refresh_pg_statistics(PgConnection& db, uint64_t stored) {
    constexpr uint64_t kFew = 1000;  // below this the plans hardly change
    if (stored < kFew) return false;
    // reltuples: -1 for a table the statistics never saw.
    const double counted =
        std::max(0.0, std::strtod(std::string(db.exec("SELECT reltuples FROM pg_class WHERE oid = 'files'::regclass")
                                                  .text(0, 0))
                                      .c_str(),
                                  nullptr));
    if (static_cast<double>(stored) < counted / 10) return false;
    // A small sample: the sizes and the common words are what the plans
    // need, in a fifth of the default's time. One implicit transaction: a
    // failure leaves the session as it was.
    db.exec("SET default_statistics_target = 10; ANALYZE files, attrs, words; RESET default_statistics_target");
    return true;
}

}  // namespace metahost::index
