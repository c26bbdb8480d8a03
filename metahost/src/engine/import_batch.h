// One batch of an import thread's files, from their first look to their
// results.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory_budget.h"
#include "engine/path_walk.h"
#include "plugins/backend.h"
#include "plugins/file_result.h"
#include "typing/content_type.h"
#include "typing/sniffer.h"

namespace metahost {

// What the output keeps of a file once its batch is done.
struct BatchOutcome {
    Status status;
    bool dropped;
    std::string output;
};

struct ImportBatch {
    size_t first = 0;  // the sequence number of its first file
    std::vector<WalkEntry> files;
    std::vector<const std::string*> named;  // the paths whose type is looked up
    std::vector<FileResult> results;
    std::vector<FileType> types;
    std::vector<char> open;  // neither final nor ready to import yet
    std::vector<std::vector<size_t>> candidates;
    SniffBatch guesses;
    std::vector<size_t> guessed;  // the file of each guess
    std::vector<ImportJob> jobs;
    std::vector<BatchOutcome> outcomes;
    std::unique_ptr<PendingImports> pending;  // imports begun elsewhere
    std::optional<Reservation> memory;        // held while they run
};

}  // namespace metahost
