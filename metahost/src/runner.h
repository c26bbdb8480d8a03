// The import run: each walked file is read, typed, matched with an importer
// and imported on a pool of threads; results are written in walk order
// whatever the thread count, as soon as the files before them are done.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "file_result.h"
#include "importer_choice.h"
#include "path_walk.h"
#include "registry.h"

namespace metahost {

struct RunOptions {
    size_t jobs = 1;
    std::optional<std::string> forced_type;  // --type: every file's content type
    std::optional<size_t> forced_importer;   // --importer: registry index used for every file
};

struct RunTotals {
    std::array<size_t, kStatusCount> counts{};
    size_t files = 0;
};

// Called on the main thread: each result in walk order, and now and then
// with (done, total) while the run waits for the next result in order.
struct RunCallbacks {
    std::function<void(const FileResult&)> write;
    std::function<void(size_t done, size_t total)> progress;
};

RunTotals run_imports(const std::vector<WalkEntry>& entries, const Registry& registry, ImporterChoice& choice,
                      ImportBackend& backend, const RunOptions& options, const RunCallbacks& callbacks);

// Everything but the import itself: reads and types the file and picks the
// candidates. Answers false when the result is already final (unreadable,
// unsupported).
bool prepare_file(const WalkEntry& entry, const Registry& registry, ImporterChoice& choice, const RunOptions& options,
                  FileResult& result, std::vector<size_t>& candidates);

}  // namespace metahost
