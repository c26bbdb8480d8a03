/*
 * Builds the list of importers from the manifests found in a list of directories. Each new
 * directory is listed and sorted, its manifests are read and parsed, and their names and factory
 * ids are checked against those accepted so far, so the order of the directories decides which
 * importer wins. A manifest or listing that fails is noted and the search goes on.
 */
#include "plugins/registry.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "base/small_file.h"

namespace fs = std::filesystem;

namespace metahost {

namespace {

constexpr std::string_view kManifestSuffix = ".importer.json";

std::vector<std::string> manifests_in(const std::string& dir, std::error_code& ec) {
    std::vector<std::string> found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The size test asks for a name before the suffix: "a.importer.json" counts, a bare
        // ".importer.json" does not.
        if (name.size() > kManifestSuffix.size() && name.ends_with(kManifestSuffix)) {
            found.push_back(it->path().string());
        }
    }
    // Directory iteration has no set order; sorting makes the winner among equal names the same on
    // every run.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// The answer points into `importers` and holds until that vector changes.
const ImporterManifest* Registry::find(const std::string& name) const {
    for (const auto& m : importers) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

Registry discover_importers(const std::vector<std::string>& dirs) {
    Registry registry;
    std::map<std::string, std::string> names;  // name -> the manifest that registered it
    std::map<std::string, std::string> ids;    // factory id bytes -> the importer that has it
    std::set<std::pair<dev_t, ino_t>> seen_dirs;
    for (const auto& dir : dirs) {
        // A directory is known by its device and inode, whatever path names it.
        struct stat st{};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!seen_dirs.insert({st.st_dev, st.st_ino}).second) continue;  // the same directory twice
        std::error_code ec;
        const auto manifests = manifests_in(dir, ec);
        // A listing that broke off partway is dropped whole, manifests already found included.
        if (ec) {
            registry.problems.push_back({dir, ec.message()});
            continue;
        }
        for (const auto& path : manifests) {
            std::string text, reason;
            ImporterManifest manifest;
            if (!read_small_file(path, kLargestManifest, text, reason) ||
                !parse_manifest(text, path, manifest, reason)) {
                registry.problems.push_back({path, reason});
                continue;
            }
            // The name is checked before the id, so a second copy of an importer, with both the
            // same, counts as shadowed and not as a problem.
            if (auto earlier = names.find(manifest.name); earlier != names.end()) {
                registry.shadowed.push_back({path, "importer " + manifest.name + " is already registered by " +
                                                       earlier->second});
                continue;
            }
            // Keyed by the bytes, so the same id written in another letter case still collides;
            // the length is given because the bytes may include zeros.
            const std::string id(reinterpret_cast<const char*>(manifest.factory_id.bytes), 16);
            if (auto other = ids.find(id); other != ids.end()) {
                registry.problems.push_back({path, "factory id " + manifest.factory_id_text +
                                                       " is already registered by importer " + other->second});
                continue;
            }
            names.emplace(manifest.name, path);
            ids.emplace(id, manifest.name);
            registry.importers.push_back(std::move(manifest));
        }
    }
    return registry;
}

}  // namespace metahost
