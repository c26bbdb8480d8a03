// Which registered importers serve a content type: those naming the exact
// type first, then those naming one of its parents (nearer parents first),
// each group in registration order.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugins/manifest.h"

namespace metahost {

class ImporterChoice {
public:
    explicit ImporterChoice(const std::vector<ImporterManifest>& importers);

    // Indexes into the importer list, best first; empty when none serves the
    // type. Thread-safe; answers are remembered per type, and each thread
    // keeps the last one it was given, so that a run of files of one type
    // does not take the lock for every file.
    std::vector<size_t> candidates(const std::string& content_type);

private:
    std::vector<size_t> compute(const std::string& content_type) const;

    const uint64_t id_;  // told apart from every other choice made in this process
    const std::vector<ImporterManifest>& importers_;
    std::mutex lock_;
    std::unordered_map<std::string, std::vector<size_t>> cache_;
};

}  // namespace metahost
