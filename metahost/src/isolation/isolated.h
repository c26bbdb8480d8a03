// Imports in isolation worker processes. Files wait in one queue; each worker
// has a driver thread that keeps it fed (files are already queued at the
// worker while it imports one, so it never waits for the host) and reads its
// answers. A worker that crashes or misses the deadline costs the file it was
// importing: that file is "crashed" or "timeout", a new worker is started, and
// the files queued behind it, never begun, go back to the queue. A file that
// takes long gives up the files queued behind it to idle workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/backend.h"
#include "base/diagnostics.h"
#include "plugins/registry.h"
#include "base/stop_source.h"
#include "isolation/worker_protocol.h"

namespace metahost {

enum class SandboxMode { On, Require, Off };

struct IsolationSettings {
    size_t workers = 1;
    double timeout = 60;  // seconds per file; 0: no deadline
    bool discard_output = false;  // what plug-ins print and dump
    SandboxMode sandbox = SandboxMode::On;
    SandboxPlan plan;  // what the workers may read, and their limits
};

class IsolatedBackend final : public ImportBackend {
public:
    // `stop`, when given, is requested when workers cannot start (a host
    // error, with the reason) and, when requested, ends the workers at once: the
    // files they had are left undone.
    IsolatedBackend(const Registry& registry, Diagnostics& diagnostics, IsolationSettings settings,
                    StopSource* stop = nullptr);
    ~IsolatedBackend() override;

    void import(size_t slot, const std::vector<size_t>& candidates, FileResult& result) override;
    void import_batch(size_t slot, std::vector<ImportJob>& jobs) override;
    std::unique_ptr<PendingImports> begin_batch(size_t slot, std::vector<ImportJob>& jobs) override;
    void wait_batch(std::unique_ptr<PendingImports> pending) override;
    void finish() override;

private:
    class Driver;
    // A batch's files complete without the backend's lock: each answer
    // counts down `left`, and only the last one takes the batch's own lock
    // to wake its thread.
    struct Batch final : PendingImports {
        std::atomic<size_t> left{0};
        std::mutex lock;
        bool finished = true;          // left has come to 0 (or never was above), under `lock`
        std::condition_variable done;  // finished
        // Each job's answer as the worker sent it (checked), read into the
        // job's result by the batch's thread; empty for a job that has none.
        std::vector<std::string> answers;
        std::vector<ImportJob>* jobs = nullptr;
    };
    struct Queued {
        ImportJob* job;
        Batch* batch;
        size_t index;  // of the job in its batch
    };

    void start_drivers();
    void cancel();                                     // on the stop's request
    void complete(const Queued& q, bool done);
    void requeue_front(std::deque<Queued>&& files);    // with lock_ held
    void read_answer(std::string_view body, FileResult& into) const;
    // Files were queued: wakes one driver that can take them, an idle one
    // first; a driver that leaves some in the queue offers them on (with
    // lock_ held). One wake-up a batch, not one a driver.
    void offer();
    bool start_failed(const std::string& detail);      // a worker cannot start; false when the run stops
    void sandbox_report(uint32_t missing, const std::string& detail, bool& fatal);

    const Registry& registry_;
    Diagnostics& diagnostics_;
    const IsolationSettings settings_;
    StopSource* stop_;
    size_t stop_wake_ = 0;
    std::string setup_frame_;  // the same for every worker

    std::mutex lock_;
    std::condition_variable work_;        // files queued, or stopping or finishing
    std::deque<Queued> queue_;
    bool stopping_ = false;
    bool finishing_ = false;
    bool sandbox_told_ = false;
    std::vector<std::unique_ptr<Driver>> drivers_;
    size_t idle_drivers_ = 0;  // waiting on work_ with nothing in flight
    size_t next_offer_ = 0;
};

}  // namespace metahost
