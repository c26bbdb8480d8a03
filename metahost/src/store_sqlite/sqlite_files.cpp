/*
 * Builds the names of an SQLite index's files from one suffix table, kCompanions, so that listing
 * them and refusing special files cover the same companions. Sizes come from stat, which opens
 * nothing.
 */
#include "store_sqlite/sqlite_files.h"

#include <sys/stat.h>

#include "base/regular_file.h"
#include "store_sqlite/writer_record.h"

namespace metahost::index {

namespace {

struct Companion {
    const char* suffix;
    const char* what;
};
// What SQLite keeps beside the database, named by what follows its name.
constexpr Companion kCompanions[] = {{"-wal", "the index's write-ahead log"},
                                     {"-shm", "the index's shared memory"},
                                     {"-journal", "the index's rollback journal"}};

// Gives -1 when stat fails, as for a missing file, so an absent write-ahead log differs from an
// empty one, which gives 0.
int64_t file_size(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

StoreFiles sqlite_files(const std::string& file) {
    StoreFiles files{file, {}};
    for (const Companion& c : kCompanions) files.companions.emplace_back(c.suffix);
    files.companions.push_back(writer_record_file(""));  // the record's suffix
    return files;
}

StoreSize sqlite_size(const std::string& file) { return {file_size(file), file_size(file + "-wal")}; }

void refuse_special_files(const std::string& file) {
    // Throws at the first path for which not_regular_file returns a reason, so the database is
    // judged before its companions.
    auto refuse = [&](const std::string& path, const char* what) {
        if (const std::string why = not_regular_file(path); !why.empty()) {
            throw IndexError(path + ": " + why + " (" + what + "); not touched");
        }
    };
    refuse(file, "an index is one");
    for (const Companion& c : kCompanions) refuse(file + c.suffix, c.what);
}

}  // namespace metahost::index
