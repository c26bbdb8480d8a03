// Which registered importers serve a content type: those naming the exact
// type first, then those naming one of its parents (nearer parents first),
// each group in registration order.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "manifest.h"

namespace metahost {

class ImporterChoice {
public:
    explicit ImporterChoice(const std::vector<ImporterManifest>& importers) : importers_(importers) {}

    // Indexes into the importer list, best first; empty when none serves the
    // type. Thread-safe; answers are remembered per type.
    std::vector<size_t> candidates(const std::string& content_type);

private:
    std::vector<size_t> compute(const std::string& content_type) const;

    const std::vector<ImporterManifest>& importers_;
    std::mutex lock_;
    std::unordered_map<std::string, std::vector<size_t>> cache_;
};

}  // namespace metahost
