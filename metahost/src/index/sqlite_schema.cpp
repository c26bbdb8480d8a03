#include "index/sqlite_schema.h"

#include <array>
#include <string>

#include "index/sqlite_store.h"

namespace metahost::index {

namespace {

// Step N brings version N to N + 1.
//
// files: one row per file. `key` is the walk key of the absolute path (see
// path_key.h); `json` is the file's import --json line as written; status is
// the Status enumerator. attrs: one row per value that a query can reach:
// seq 0 is the file name (key 0), then every attribute value, each element
// of an array on its own row; `num` holds numbers and texts that are wholly
// a decimal number, `text` the strings. words: the full-text index of every
// `text`, its rowid (file << 20) | seq. Triggers keep attrs and words in step
// with files.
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
};

}  // namespace

void upgrade_schema(Connection& db, int from, int to) {
    for (int v = from; v < to; ++v) db.exec(kSteps[static_cast<size_t>(v)]);
    const std::string set = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                            "; PRAGMA user_version = " + std::to_string(to) + ";";
    db.exec(set.c_str());
}

}  // namespace metahost::index
