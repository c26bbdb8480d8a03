// The import run: the walk hands files to a pool of threads as it finds
// them; each thread reads, types, matches, imports and formats its files, and
// the results are written in walk order whatever the thread count, as soon as
// the files before them are done. Files wait in a bounded window between the
// walk and the writer, so memory depends on the thread count, not on the
// number of files.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/backend.h"
#include "plugins/file_result.h"
#include "typing/importer_choice.h"
#include "engine/path_walk.h"
#include "plugins/registry.h"
#include "base/stop_source.h"

namespace metahost {

struct RunOptions {
    size_t jobs = 1;
    std::optional<std::string> forced_type;  // --type: every file's content type
    std::optional<size_t> forced_importer;   // --importer: registry index used for every file
    WalkOptions walk;
    size_t window = 0;  // files between the walk and the writer; 0: chosen from the thread count
    // When given and requested: the walk stops, no more files are started,
    // and every file already finished is written, in walk order; the others
    // are left out (RunTotals::files counts only what was written). Threads
    // in an importer's call in this process are not waited for.
    StopSource* stop = nullptr;
    // Bytes the imports running at once may hold (see memory_budget.h); 0: no bound.
    uint64_t memory_budget = 0;
    // Each result gets its file's size and modification time, with no stat
    // of its own: from the descriptor the file was read through (for its
    // type, or by the host for its importer), else from the walk's stat.
    bool stat_files = false;
};

struct RunTotals {
    std::array<size_t, kStatusCount> counts{};
    size_t files = 0;
    size_t skipped = 0;  // special files and links to directories met inside directories
    std::vector<std::string> host_failures;  // what went wrong in metahost itself (the walk stopped, ...)
    // Importer calls in this process still running when the run was stopped:
    // their threads are left in them. The importers cannot be released then;
    // the process ends once the results are written (see leave_now).
    size_t abandoned_calls = 0;
    // The run ended before its walk did or before every file walked was
    // written (a stop, or a failure of the host's); a stop that came once
    // everything was written leaves it false.
    bool cut_short = false;
};

struct RunCallbacks {
    // On the walk's thread, in walk order, before a file is handed over:
    // false leaves the file out of the run (not opened, not counted). What
    // it sets in the entry (its stat: the stamp a caller keeps of the file)
    // goes with the file to its result.
    std::function<bool(WalkEntry& entry)> admit;
    // On the import threads, in no order, as soon as a file is done: its
    // entry as admitted and its result, for storing.
    std::function<void(const WalkEntry& entry, const FileResult& result)> on_result;
    // On the import threads: appends the output of one result to `out`,
    // which `write` gets in walk order.
    std::function<void(const FileResult& result, std::string& out)> format;
    // In walk order, on one thread at a time (an import thread): the output
    // of one result.
    std::function<void(std::string_view bytes)> write;
    // On the calling thread now and then while the run goes on, and once at
    // its end: the files done, and the total once the walk has ended.
    std::function<void(size_t done, std::optional<size_t> total)> progress;
};

RunTotals run_imports(const std::vector<std::string>& roots, const Registry& registry, ImporterChoice& choice,
                      ImportBackend& backend, const RunOptions& options, const RunCallbacks& callbacks);

// Whether `roots` is one path that is not a directory: a run over it
// imports that file alone, on the calling thread.
bool one_file_named(const std::vector<std::string>& roots);

}  // namespace metahost
