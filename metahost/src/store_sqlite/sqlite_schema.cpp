#include "store_sqlite/sqlite_schema.h"

#include <array>
#include <string>
#include <vector>

#include "index/stored_line.h"
#include "index/stored_values.h"

namespace metahost::index {

namespace {

// Step N brings version N to N + 1.
//
// files: one row per file. `key` is the walk key of the absolute path (see
// path_key.h); `json` is the file's import --json line as written (until
// version 6), `fields` (from version 6) the line's keys after its path keys
// (stored_line.h); status is the Status enumerator. attrs: one row per value that a query can reach:
// seq 0 is the file name (key 0), then every attribute value, each element
// of an array on its own row; `num` holds numbers and texts that are wholly
// a decimal number (until version 3), `number` (from version 3) their
// number keys (number_key.h), `text` the strings. words: the full-text index
// of every `text`, its rowid (file << 20) | seq. Triggers keep attrs and
// words in step with files.
constexpr std::array<const char*, kSchemaVersion> kSteps = {
    R"(
CREATE TABLE keys(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE importer_states(id INTEGER PRIMARY KEY, identity TEXT NOT NULL UNIQUE);
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  key BLOB NOT NULL UNIQUE,
  size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL, device INTEGER NOT NULL,
  importer_state INTEGER NOT NULL,
  status INTEGER NOT NULL,
  content_type TEXT, importer TEXT,
  json TEXT NOT NULL);
CREATE TABLE attrs(
  file INTEGER NOT NULL, seq INTEGER NOT NULL, key INTEGER NOT NULL,
  num REAL, text TEXT,
  PRIMARY KEY(file, seq)) WITHOUT ROWID;
CREATE VIRTUAL TABLE words USING fts5(text, content='', tokenize='unicode61');
CREATE TRIGGER files_gone AFTER DELETE ON files BEGIN
  DELETE FROM attrs WHERE file = old.id;
END;
CREATE TRIGGER attrs_gone AFTER DELETE ON attrs WHEN old.text IS NOT NULL BEGIN
  INSERT INTO words(words, rowid, text) VALUES('delete', (old.file << 20) | old.seq, old.text);
END;
)",
    // Version 2 finds values by key without scanning every value.
    R"(
CREATE INDEX attrs_by_number ON attrs(key, num) WHERE num IS NOT NULL;
CREATE INDEX attrs_by_text ON attrs(key, text) WHERE text IS NOT NULL;
)",
    // Version 3 compares numbers exactly: as number keys, not as doubles.
    // The texts give their keys exactly; numbers stored as doubles give the
    // key of the double, which is exact below 2^53 (and for every number an
    // importer gave as a double); larger ones are taken again from the
    // stored line (exact_large_numbers).
    R"(
ALTER TABLE attrs ADD COLUMN number BLOB;
UPDATE attrs SET number = metahost_number_key(coalesce(text, num)) WHERE num IS NOT NULL;
)",
    // Version 4 keeps when each outcome was stored (nanoseconds since the
    // epoch; null for the files stored before).
    R"(
ALTER TABLE files ADD COLUMN indexed_ns INTEGER;
)",
    // Version 5 keeps the roots that runs brought up to date, by walk key,
    // with when the last run that brought all of each up to date ended.
    R"(
CREATE TABLE roots(key BLOB PRIMARY KEY, completed_ns INTEGER NOT NULL) WITHOUT ROWID;
)",
    // Version 6 keeps a file's path in its key alone: its line becomes the
    // fields that follow the path keys, so that a move changes only keys.
    R"(
ALTER TABLE files RENAME COLUMN json TO fields;
UPDATE files SET fields = metahost_fields_of_line(fields, size, mtime_ns);
)",
    // Version 7 counts and finds files by outcome from an index of the
    // column, not by reading every file.
    R"(
CREATE INDEX files_by_status ON files(status);
)",
};

constexpr const char* kAfterStep3 = R"(
UPDATE attrs SET num = NULL WHERE num IS NOT NULL;
DROP INDEX attrs_by_number;
CREATE INDEX attrs_by_number_key ON attrs(key, number) WHERE number IS NOT NULL;
)";

// metahost_fields_of_line(LINE, SIZE, MTIME_NS): the fields of a stored
// line (see fields_of_line).
void fields_of_line_function(sqlite3_context* context, int, sqlite3_value** args) {
    // No exception may leave a callback of SQLite's.
    try {
        const auto* data = static_cast<const char*>(sqlite3_value_blob(args[0]));
        const std::string line(data == nullptr ? "" : data, static_cast<size_t>(sqlite3_value_bytes(args[0])));
        const std::string fields =
            fields_of_line(line, {sqlite3_value_int64(args[1]), sqlite3_value_int64(args[2])});
        sqlite3_result_text64(context, fields.data(), fields.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

// Rows of a file's values in the order the store gives them their seq.
std::vector<StoredValue> values_of_line(std::string_view line) {
    std::vector<StoredValue> out;
    const auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("attributes") || !j["attributes"].is_object()) return out;
    for (const auto& [name, value] : j["attributes"].items()) {
        for_each_stored_value(value, [&](const StoredValue& v) { out.push_back(v); });
    }
    return out;
}

// The numbers of at least 2^53 that version 2 kept only as doubles, with
// the key of the number in the file's stored line.
void exact_large_numbers(Connection& db) {
    Statement files(db, "SELECT f.id, f.json FROM files f WHERE f.id IN (SELECT file FROM attrs "
                        "WHERE text IS NULL AND abs(num) >= 9007199254740992.0)");
    Statement fix(db, "UPDATE attrs SET number = ?1 WHERE file = ?2 AND seq = ?3 AND text IS NULL AND num IS NOT NULL");
    while (files.step()) {
        const int64_t file = files.column_int(0);
        const std::vector<StoredValue> values = values_of_line(files.column_bytes(1));
        for (size_t i = 0; i < values.size(); ++i) {
            if (values[i].text || !values[i].number) continue;
            fix.bind_blob(1, *values[i].number).bind(2, file).bind(3, static_cast<int64_t>(i + 1)).run();
        }
    }
}

int pragma_int(Connection& db, const char* sql) {
    Statement s(db, sql);
    return s.step() ? static_cast<int>(s.column_int(0)) : 0;
}

}  // namespace

int checked_version(Connection& db, bool may_make) {
    const int app = pragma_int(db, "PRAGMA application_id");
    const int version = pragma_int(db, "PRAGMA user_version");
    const int objects = pragma_int(db, "SELECT count(*) FROM sqlite_schema");
    const bool empty = app == 0 && objects == 0 && version == 0;
    if (app != kApplicationId && !empty) {
        throw IndexError(db.file() + ": not a metahost index (another program's SQLite database); not touched");
    }
    if (empty && !may_make) {
        throw IndexError(db.file() + ": not a metahost index (an SQLite database without tables); not touched");
    }
    if (version > kSchemaVersion) {
        throw IndexError(db.file() + ": made by a newer metahost (index version " + std::to_string(version) +
                         ", this one reads up to " + std::to_string(kSchemaVersion) + "); not touched");
    }
    return version;
}

void bring_schema_up_to_date(Connection& db, bool may_make) {
    if (checked_version(db, may_make) == kSchemaVersion) return;
    db.exec("BEGIN IMMEDIATE");
    try {
        // Checked again inside the transaction, with the lock held.
        upgrade_schema(db, checked_version(db, may_make), kSchemaVersion);
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void upgrade_schema(Connection& db, int from, int to) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    if (sqlite3_create_function_v2(db.get(), "metahost_fields_of_line", 3, flags, nullptr, fields_of_line_function,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
        db.fail("cannot set up the upgrade");
    }
    for (int v = from; v < to; ++v) {
        db.exec(kSteps[static_cast<size_t>(v)]);
        if (v + 1 == 3) {
            exact_large_numbers(db);
            db.exec(kAfterStep3);
        }
    }
    const std::string set = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                            "; PRAGMA user_version = " + std::to_string(to) + ";";
    db.exec(set.c_str());
}

}  // namespace metahost::index
