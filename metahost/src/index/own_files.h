// The index's own files: the database and the companions beside it, as its
// store names them (store_files, index_store.h; none for a store on a
// server). They change with every write, so they are never imported,
// whatever the roots:
// the database is known by its device and inode, so that links to it and
// other spellings of its path are known too, and a companion by its name in
// the database's directory (known by device and inode as well), since
// companions come and go.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "index/index_store.h"
#include "engine/path_walk.h"

namespace metahost::index {

class OwnFiles {
public:
    // Looks at the database and its directory now (the database is made by
    // then); what does not exist yet is known by name alone.
    explicit OwnFiles(const std::optional<StoreFiles>& files);

    // The database, for the walk to leave out wherever it meets it.
    const std::optional<FileId>& database() const { return database_; }
    // Whether `path` has the name of the database or of a companion in the
    // database's directory (reached by whatever path). Costs a call only
    // when the name is one of theirs.
    bool named_as_own(const std::string& path) const;
    // Whether `path` leads to the database (one call).
    bool is_database(const std::string& path) const;
    // The database's and the companions' paths as the store spells them.
    std::vector<std::string> paths() const;

private:
    std::string file_;  // empty: the index keeps no files here
    std::string name_;  // the database's file name
    std::vector<std::string> companions_;
    std::optional<FileId> database_;
    std::optional<FileId> directory_;
};

}  // namespace metahost::index
