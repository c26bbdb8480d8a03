// The walk merged with the stored files, as two streams in walk order: each
// file the walk meets is compared with its stored state (imported again only
// when it changed), and the stored files that the walk passed by are gone.
// A gone directory's tree is removed in one statement, gone files of a
// directory that remains in one statement per directory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/change_check.h"
#include "index/index_writer.h"
#include "index/stored_stream.h"
#include "path_walk.h"

namespace metahost::index {

struct MergeCounts {
    uint64_t fresh = 0;      // not stored before
    uint64_t changed = 0;    // stored, but the file or its importer changed
    uint64_t unchanged = 0;  // left as stored, not opened
};

class TreeMerge {
public:
    // `roots`: absolute, none inside another (see disjoint_roots), in the
    // order the walk takes them.
    TreeMerge(IndexStore& store, IndexWriter& writer, const ImporterIdentities& identities,
              std::vector<std::string> roots);

    // On the walk's thread, in walk order: whether `entry` must be imported;
    // its stamp, taken now, in `stamp`. An entry that is gone already is not.
    bool admit(const WalkEntry& entry, FileStamp& stamp);
    // After the walk: what is left of every root's stored files is gone.
    void finish();

    const MergeCounts& counts() const { return counts_; }
    // A failure to read the stored files.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    bool enter_root_of(const std::string& key);
    void end_root();
    // Takes every stored file before `next` (the end of the root when
    // null) as gone.
    void drain_before(const std::string* next);
    void gone(const std::string& key, const std::string* next);
    void flush_files();

    IndexStore& store_;
    IndexWriter& writer_;
    const ImporterIdentities& identities_;
    std::vector<std::string> roots_;
    std::vector<std::string> root_keys_;
    size_t root_ = 0;
    std::unique_ptr<StoredStream> stream_;
    std::optional<std::string> last_walked_;  // walk key of the last file walked in this root
    std::string files_dir_;                   // gone files waiting to be removed, all of one directory
    std::vector<std::string> files_;
    MergeCounts counts_;
    std::optional<std::string> failure_;
};

// The roots without those that are another root or inside one (their files
// are walked with it), in their order.
std::vector<std::string> disjoint_roots(const std::vector<std::string>& roots);

}  // namespace metahost::index
