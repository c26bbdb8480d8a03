/*
 * Scans the given directories for manifests and collects what parses as importers and what fails
 * as problems. Directories are taken in the caller's order and each listing is sorted, so which
 * manifest wins a contested name does not hang on the file system's own order. A failure costs
 * only the directory or manifest concerned, and the scan goes on.
 */
#include "registry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace metahost {

namespace {

constexpr std::string_view kManifestSuffix = ".importer.json";

std::vector<std::string> manifests_in(const std::string& dir, std::error_code& ec) {
    std::vector<std::string> found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The size test leaves out a file named just ".importer.json", which has no name before
        // the suffix.
        if (name.size() > kManifestSuffix.size() && name.ends_with(kManifestSuffix)) {
            found.push_back(it->path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// The result points into importers, so it holds only until that vector changes or the Registry
// goes.
const ImporterManifest* Registry::find(const std::string& name) const {
    for (const auto& m : importers) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

Registry discover_importers(const std::vector<std::string>& dirs, const std::vector<std::string>& strict_dirs) {
    Registry registry;
    // Filled only after a manifest parses, so a malformed one does not take the name from a later
    // one.
    std::set<std::string> names;
    std::set<std::string> seen_dirs;
    for (const auto& dir : dirs) {
        std::error_code ec;
        // Resolves symlinks and dot-dot, so two spellings of an existing directory share a key.
        const std::string key = fs::weakly_canonical(dir, ec).string();
        if (!seen_dirs.insert(ec ? dir : key).second) continue;  // the same directory twice
        const bool strict = std::find(strict_dirs.begin(), strict_dirs.end(), dir) != strict_dirs.end();
        if (!fs::is_directory(dir, ec)) {
            if (strict) registry.problems.push_back({dir, "not a readable directory"});
            continue;
        }
        const auto manifests = manifests_in(dir, ec);
        // A listing that broke off midway is dropped whole: none of its manifests are registered.
        if (ec) {
            registry.problems.push_back({dir, ec.message()});
            continue;
        }
        for (const auto& path : manifests) {
            std::ifstream in(path, std::ios::binary);
            if (!in.is_open()) {
                registry.problems.push_back({path, "cannot be read"});
                continue;
            }
            std::stringstream text;
            text << in.rdbuf();
            ImporterManifest manifest;
            std::string reason;
            if (!parse_manifest(text.str(), path, manifest, reason)) {
                registry.problems.push_back({path, reason});
            } else if (names.insert(manifest.name).second) {
                registry.importers.push_back(std::move(manifest));
            }
        }
    }
    return registry;
}

}  // namespace metahost
