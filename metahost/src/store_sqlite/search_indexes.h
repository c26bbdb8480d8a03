// The indexes that searches find values and outcomes through. A first index
// fills an empty index without them and makes them once at its end: one
// sort of the rows costs a fraction of keeping each B-tree in order row by
// row, in random order. An index without them (a first index killed before
// its end) answers every search the same, only slower, and the next writer
// that opens it makes them.
#pragma once

#include <string>

#include "store_sqlite/sqlite_handle.h"

namespace metahost::index {

struct SearchIndex {
    const char* name;
    const char* sql;  // as the schema keeps it
};

inline constexpr SearchIndex kValuesByNumber{
    "attrs_by_number_key", "CREATE INDEX attrs_by_number_key ON attrs(key, number) WHERE number IS NOT NULL"};
inline constexpr SearchIndex kValuesByText{"attrs_by_text",
                                           "CREATE INDEX attrs_by_text ON attrs(key, text) WHERE text IS NOT NULL"};
inline constexpr SearchIndex kFilesByStatus{"files_by_status", "CREATE INDEX files_by_status ON files(status)"};
inline constexpr SearchIndex kSearchIndexes[] = {kValuesByNumber, kValuesByText, kFilesByStatus};

// Whether `db` lacks one of them.
bool lacks_search_indexes(Connection& db);

// When the index in `db` holds no file, drops them (in a transaction of its
// own) and answers true; else leaves them. The caller holds the writers' turn.
bool drop_search_indexes_if_empty(Connection& db);

// Makes those the index in `file` lacks, in a transaction of its own, on a
// connection of its own whose sorts spill to temporary files: memory stays
// at its cache's size however large the index. The caller holds the
// writers' turn.
void make_search_indexes(const std::string& file);

}  // namespace metahost::index
