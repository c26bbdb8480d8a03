// The index's database file before SQLite opens it: whether there is an index
// to open, and the descriptor of it that the writers' turn is taken on.
#pragma once

#include <string>

namespace metahost::index {

// What is there before an index that must exist is opened: a missing file,
// or an empty one (a mistyped --db, say), is no index, and stays as it is.
// Throws IndexError saying which.
void require_index_file(const std::string& file);

// The index file opened for writing, made (mode 0600 whatever the umask)
// when `create` and it is missing. Kept open until every connection to the
// file is closed: closing any descriptor of the file while SQLite has it
// open would drop SQLite's locks. Throws IndexError.
class IndexFile {
public:
    IndexFile(const std::string& file, bool create);
    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;
    ~IndexFile();

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace metahost::index
