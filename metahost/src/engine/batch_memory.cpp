// The memory a batch imported elsewhere holds while it runs. Imports here
// are counted file by file as importers take the files' bytes
// (CountedFileReads); those elsewhere a batch at a time: a thread's batch is
// imported one file after another, so the largest file is what it holds at
// most.
#include <algorithm>
#include <mutex>

#include "engine/import_run.h"
#include "engine/typing_policy.h"

namespace metahost {

namespace {

// The size of the batch's largest file, from what is known of each file
// or, for the others, from a stat now (which the result keeps).
uint64_t largest_file(const std::vector<ImportJob>& jobs) {
    uint64_t largest = 0;
    for (const ImportJob& job : jobs) {
        FileResult& r = *job.result;
        if (!r.stat) r.stat = stat_of(r.path);
        if (r.stat) largest = std::max(largest, static_cast<uint64_t>(r.stat->size));
    }
    return largest;
}

}  // namespace

// Reserves the batch's memory, which it holds until its imports are
// settled. When it must be waited for, `importing`, the batch begun before,
// is finished first, so that no thread waits holding memory.
void ImportRun::reserve_memory(Batch& b, Batch*& importing) {
    const uint64_t cost = budget_.limit() != 0 ? import_cost(largest_file(b.jobs)) : 0;
    if (!budget_.try_reserve(cost)) {
        if (importing != nullptr) finish_batch(*importing);
        importing = nullptr;
        budget_.reserve(cost);
    }
    b.memory.emplace(budget_, cost, std::adopt_lock);
}

}  // namespace metahost
