// What decides whether a stored file must be imported again: the file's
// stamp (size, modification and change times in nanoseconds, inode, device)
// and the identity of the importer that answered for it.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>

#include "engine/path_walk.h"
#include "plugins/file_result.h"
#include "index/index_store.h"
#include "plugins/registry.h"

namespace metahost::index {

FileStamp stamp_of(const struct stat& st);
// A stamp carried by a walk's entry as its stat, from the walk to the
// file's result, and back.
FileStamp stamp_of(const EntryStat& st);
EntryStat entry_stat_of(const FileStamp& stamp);

// An importer's identity is a SHA-256 of its manifest's and its module's
// contents: rebuilding or replacing either changes it, touching them does
// not. A file that no importer answered for (unsupported, unreadable) gets
// the identity of the registered content types, so that an importer for a
// new type has those files tried again.
class ImporterIdentities {
public:
    explicit ImporterIdentities(const Registry& registry);
    const std::string& of(const FileResult& result) const;
    // Whether `identity` is that of an importer as registered now (or of
    // the registered types as they are now).
    bool current(const std::string& identity) const;

private:
    std::map<std::string, std::string> by_name_;
    std::string no_importer_;
};

// Whether a stored file is still current: same stamp and same identity.
inline bool unchanged(const StoredState& stored, const FileStamp& now, const std::string& identity) {
    return stored.stamp == now && stored.importer_id == identity;
}
// The same, when the importer that would answer now is not known: the stored
// identity is still that of a registered importer.
inline bool unchanged(const StoredState& stored, const FileStamp& now, const ImporterIdentities& identities) {
    return stored.stamp == now && identities.current(stored.importer_id);
}

}  // namespace metahost::index
