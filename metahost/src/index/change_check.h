// What decides whether a stored file must be imported again: the file's
// stamp (size, modification and change times in nanoseconds, inode, device)
// and the identity of the importer that answered for it.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>

#include "file_result.h"
#include "index/index_store.h"
#include "registry.h"

namespace metahost::index {

FileStamp stamp_of(const struct stat& st);

// An importer's identity is a SHA-256 of its manifest's and its module's
// contents: rebuilding or replacing either changes it, touching them does
// not. A file that no importer answered for (unsupported, unreadable) gets
// the identity of the registered content types, so that an importer for a
// new type has those files tried again.
class ImporterIdentities {
public:
    explicit ImporterIdentities(const Registry& registry);
    const std::string& of(const FileResult& result) const;

private:
    std::map<std::string, std::string> by_name_;
    std::string no_importer_;
};

// Whether a stored file is still current: same stamp and same identity.
inline bool unchanged(const StoredState& stored, const FileStamp& now, const std::string& identity) {
    return stored.stamp == now && stored.importer_id == identity;
}

}  // namespace metahost::index
