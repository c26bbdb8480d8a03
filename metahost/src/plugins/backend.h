// Where imports run: in this process, or in isolation worker processes.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "plugins/file_result.h"

namespace metahost {

// A batch of imports begun and not yet waited for (ImportBackend::begin_batch).
class PendingImports {
public:
    virtual ~PendingImports() = default;
};

// One file to import: its prepared result (path and content type set) and the
// candidate importers (registry indexes, best first). `done` is set once the
// result is final; a run that is stopped may leave it unset.
struct ImportJob {
    std::vector<size_t> candidates;
    FileResult* result = nullptr;
    bool done = false;
};

class ImportBackend {
public:
    virtual ~ImportBackend() = default;
    // Imports `result.path` as `result.content_type` with the first of the
    // candidate importers (registry indexes, best first) that loads. `slot`
    // is the calling thread's number, below the thread count the backend
    // was made for.
    virtual void import(size_t slot, const std::vector<size_t>& candidates, FileResult& result) = 0;
    // Imports several files; they may finish in any order. By default one
    // after the other.
    virtual void import_batch(size_t slot, std::vector<ImportJob>& jobs) {
        for (ImportJob& job : jobs) {
            import(slot, job.candidates, *job.result);
            job.done = true;
        }
    }
    // Begins importing `jobs`, which stay put until wait_batch(); a backend
    // that imports elsewhere answers at once, so that the caller can prepare
    // its next files meanwhile. By default they are imported now.
    virtual std::unique_ptr<PendingImports> begin_batch(size_t slot, std::vector<ImportJob>& jobs) {
        import_batch(slot, jobs);
        return nullptr;
    }
    // Waits until every job of a begun batch is final (`done`) or dropped.
    virtual void wait_batch(std::unique_ptr<PendingImports>) {}
    // With no import running: releases the importers and reports their faults.
    virtual void finish() = 0;
    // Whether the importers run in this process, where the files they take
    // whole from the host are counted as they take them (CountedFileReads);
    // otherwise each batch is counted before it starts.
    virtual bool imports_here() const { return false; }
};

}  // namespace metahost
