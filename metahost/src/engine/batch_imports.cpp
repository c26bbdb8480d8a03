// A batch's imports: run here file by file, or begun elsewhere and waited
// for; what fails in the host itself is told on the batch's files.
#include "engine/import_run.h"
#include "engine/typing_policy.h"

namespace metahost {

// Imports the files that need it as one batch, here or begun elsewhere
// (true: wait_imports() finishes it); after a stop none starts. The batch
// begun before, `importing`, is finished first when the memory for this
// one must be waited for, so that no thread waits holding memory.
bool ImportRun::begin_imports(size_t number, Batch& b, Batch*& importing) {
    std::vector<ImportJob>& jobs = b.jobs;
    if (jobs.empty() || stopping()) return false;
    if (backend_.imports_here()) {
        import_here(number, b);
        return false;
    }
    try {
        reserve_memory(b, importing);
        b.pending = backend_.begin_batch(number, jobs);
        if (b.pending) return true;
    } catch (...) {
        fail_in_host(jobs);
    }
    settle_imports(b);
    return false;
}

void ImportRun::wait_imports(Batch& b) {
    try {
        backend_.wait_batch(std::move(b.pending));
    } catch (...) {
        fail_in_host(b.jobs);
    }
    settle_imports(b);
}

void ImportRun::settle_imports(Batch& b) {
    b.pending.reset();
    b.memory.reset();
    for (ImportJob& job : b.jobs) {
        if (job.done) confirm_declined(*job.result);
    }
}

// What fails in metahost itself costs the files of the batch not yet done.
void ImportRun::fail_in_host(std::vector<ImportJob>& jobs) {
    const ThrownError e = describe_current_exception();
    host_failed("importing failed in metahost: " + e.name + ": " + e.reason);
    for (ImportJob& job : jobs) {
        if (job.done) continue;
        job.result->status = Status::Error;
        job.result->error_name = "HostFailure";
        job.result->error_reason = "metahost itself failed on this file: " + e.reason;
        job.done = true;
    }
}

}  // namespace metahost
