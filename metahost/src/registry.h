// Registration: the importers found by their manifests in the search path,
// without loading any code.
#pragma once

#include <string>
#include <vector>

#include "manifest.h"

namespace metahost {

struct RegistryProblem {
    std::string where;  // the manifest or directory
    std::string reason;
};

struct Registry {
    std::vector<ImporterManifest> importers;  // search-path order; a name is taken by its first manifest
    std::vector<RegistryProblem> problems;    // malformed manifests, unreadable directories

    const ImporterManifest* find(const std::string& name) const;
};

// Reads every NAME.importer.json of each directory, directories in order and
// manifests by name. A directory that does not exist is skipped silently
// unless `strict` says it was asked for (then it is a problem).
Registry discover_importers(const std::vector<std::string>& dirs, const std::vector<std::string>& strict_dirs);

}  // namespace metahost
