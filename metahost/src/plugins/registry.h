// Registration: the importers found by their manifests in the search path,
// without loading any code.
#pragma once

#include <string>
#include <vector>

#include "plugins/manifest.h"

namespace metahost {

struct RegistryProblem {
    std::string where;  // the manifest or directory
    std::string reason;
};

struct Registry {
    std::vector<ImporterManifest> importers;  // search-path order; a name is taken by its first manifest
    std::vector<RegistryProblem> problems;    // malformed or conflicting manifests, unreadable directories
    std::vector<RegistryProblem> shadowed;    // manifests of a name already registered earlier in the path

    const ImporterManifest* find(const std::string& name) const;
};

// Manifests are small: anything larger is not one.
inline constexpr size_t kLargestManifest = size_t{1} << 20;

// Reads every NAME.importer.json of each directory, directories in order and
// manifests by name. A directory that does not exist is skipped, as PATH
// entries are. A manifest whose factory id an earlier one registered is
// refused: live instances are counted by factory id, so two importers
// sharing one could not be told apart.
Registry discover_importers(const std::vector<std::string>& dirs);

}  // namespace metahost
