// The incremental run of `metahost index` over some roots: the walk merged
// with the stored files, only new and changed files imported, gone ones
// removed, every outcome stored through one writer. `watch` runs it too,
// at its start and for each re-scan.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugins/backend.h"
#include "typing/importer_choice.h"
#include "index/change_check.h"
#include "index/index_store.h"
#include "index/own_files.h"
#include "index/tree_merge.h"
#include "plugins/registry.h"
#include "engine/runner.h"

namespace metahost::index {

struct IncrementalTotals {
    RunTotals run;
    MergeCounts merge;
    uint64_t removed = 0;
    std::optional<std::string> failure;  // the run stopped: what was stored before is kept
    uint64_t stored = 0;                 // outcomes stored
    bool stopped = false;                // cut short by the hooks' stop: nothing unseen was taken as gone
    std::vector<std::string> refused;    // roots not walked, their stored files kept: why (see root_problem)
};

struct IncrementalHooks {
    // As run_imports' progress callback.
    std::function<void(size_t done, std::optional<size_t> total)> progress;
    // On an import thread: an outcome handed to the writer.
    std::function<void(const FileResult& result)> stored;
    // On the walk's thread: a path the walk could not look at, whose stored
    // files are kept.
    KeptHook kept;
    // What the walk leaves out (excludes, other file systems); what it left
    // out is removed from the index like a file that is gone.
    const ExcludeRules* excludes = nullptr;
    bool one_file_system = false;
    // When given and requested: the walk stops, what is finished is stored,
    // and the stored files the walk did not reach are kept.
    StopSource* stop = nullptr;
    // The index's own files, left out whatever the roots (and removed from
    // the index where an older run stored them).
    const OwnFiles* own_files = nullptr;
    // The roots are the command's own (not a part of one taken again): a
    // run that brings all of them up to date is recorded as their last
    // complete run.
    bool record_roots = false;
};

// `roots`: absolute, none inside another (see disjoint_roots). A root that
// does not exist, or is empty where files are stored (unless `prune`), is
// not walked. Everything is committed when it returns.
IncrementalTotals run_incremental(IndexStore& store, const Registry& registry, ImporterChoice& choice,
                                  ImportBackend& backend, const ImporterIdentities& identities,
                                  const std::vector<std::string>& roots, size_t jobs, bool prune,
                                  const IncrementalHooks& hooks = {});

// "N files stored; run the same command again to finish", after a stop.
std::string stopped_text(uint64_t stored);
inline std::string stopped_text(const IncrementalTotals& totals) { return stopped_text(totals.stored); }

// "N new, N changed, N unchanged, N removed", and ", N kept" when the walk
// could not look at stored files.
std::string counts_text(const IncrementalTotals& totals);

// The files walked, then what the run did with them: "7 files in 0.15 s:
// 7 new, 0 changed, 0 unchanged, 0 removed; 4 imported, 1 error", and
// "; 2 skipped" for what the walk skipped.
std::string index_summary(const IncrementalTotals& totals, double seconds);

// What is said of a path the walk could not look at (see KeptHook).
std::string kept_text(const std::string& path, const std::string& reason, uint64_t kept);

}  // namespace metahost::index
