// The index's own files: the database and the companions beside it
// (SQLite's -wal, -shm and -journal files, the record of its writers). They
// change with every write, so they are never imported, whatever the roots:
// the database is known by its device and inode, so that links to it and
// other spellings of its path are known too, and a companion by its name in
// the database's directory (known by device and inode as well), since
// companions come and go.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "path_walk.h"

namespace metahost::index {

class OwnFiles {
public:
    // Looks at `index_file` and its directory now (the database is made by
    // then); what does not exist yet is known by name alone.
    explicit OwnFiles(const std::string& index_file);

    // The database, for the walk to leave out wherever it meets it.
    const std::optional<FileId>& database() const { return database_; }
    // Whether `path` has the name of the database or of a companion in the
    // database's directory (reached by whatever path). Costs a call only
    // when the name is one of theirs.
    bool named_as_own(const std::string& path) const;
    // Whether `path` leads to the database (one call).
    bool is_database(const std::string& path) const;
    // The database's and the companions' paths as `index_file` spells them.
    std::vector<std::string> paths() const;

private:
    std::string file_;
    std::string name_;  // the database's file name
    std::optional<FileId> database_;
    std::optional<FileId> directory_;
};

}  // namespace metahost::index
