// The walk merged with the stored files, as two streams in walk order: each
// file the walk meets is compared with its stored state (imported again only
// when it changed), and the stored files that the walk passed by are gone.
// A gone directory's tree is removed in one statement, gone files of a
// directory that remains in one statement per directory.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/change_check.h"
#include "index/index_writer.h"
#include "index/stored_stream.h"
#include "engine/path_walk.h"

namespace metahost::index {

struct MergeCounts {
    uint64_t fresh = 0;      // not stored before
    uint64_t changed = 0;    // stored, but the file or its importer changed
    uint64_t unchanged = 0;  // left as stored, not opened
    uint64_t kept = 0;       // left as stored because the walk could not look at them now
    uint64_t unseen = 0;     // paths the walk could not look at (each said through the hook)
};

// A path the walk could not look at: why, and how many stored files under
// it (or at it) are kept as they were.
using KeptHook = std::function<void(const std::string& path, const std::string& reason, uint64_t kept)>;

class TreeMerge {
public:
    // `roots`: absolute, none inside another (see disjoint_roots), in the
    // order the walk takes them.
    TreeMerge(IndexStore& store, IndexWriter& writer, const ImporterIdentities& identities,
              std::vector<std::string> roots, KeptHook kept = {});

    // On the walk's thread, in walk order: whether `entry` must be imported;
    // its stamp, taken now, in `stamp`. An entry that is gone already is not.
    // What the walk could not look at (an unlisted directory, a file that
    // cannot be stat'ed) keeps its stored files; a file that cannot be
    // stat'ed and was never stored is admitted with an empty stamp, so that
    // its outcome is stored.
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
    // Leaves the stored files at `key` and under it as they are.
    void keep(const std::string& key, const std::string& path, const std::string& reason);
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
    KeptHook kept_;
};

// The roots without those that are another root or inside one (their files
// are walked with it), in their order.
std::vector<std::string> disjoint_roots(const std::vector<std::string>& roots);

}  // namespace metahost::index
