// Imports in isolation worker processes, one per import thread. A worker
// that crashes or misses the deadline costs the file being imported: it is
// reported "crashed" or "timeout", the worker is killed if need be, and a new
// one is started for the next file.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "backend.h"
#include "diagnostics.h"
#include "registry.h"

namespace metahost {

// One worker process and the socket to it; started on first use.
class WorkerProcess {
public:
    WorkerProcess(std::string executable, bool quiet) : executable_(std::move(executable)), quiet_(quiet) {}
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    ~WorkerProcess() { stop(); }

    enum class Outcome { Answered, Crashed, TimedOut };
    // Sends `request` and waits for the answer, at most `timeout` seconds
    // (0: no deadline). On Crashed or TimedOut the worker is gone and
    // `detail` says how.
    Outcome exchange(const nlohmann::json& request, double timeout, nlohmann::json& answer, std::string& detail);
    // Asks a running worker to release its importers and stop; answers the
    // faults it found (an array of {name, fault}).
    nlohmann::json shutdown(double timeout);

private:
    bool start(std::string& detail);
    std::string reap();  // waits for the worker and tells how it ended
    void stop();         // kills a running worker

    std::string executable_;
    bool quiet_;
    pid_t pid_ = -1;
    int channel_ = -1;
};

class IsolatedBackend final : public ImportBackend {
public:
    IsolatedBackend(const Registry& registry, Diagnostics& diagnostics, const std::string& executable, size_t workers,
                    double timeout, bool quiet);
    void import(size_t slot, const std::vector<size_t>& candidates, FileResult& result) override;
    void finish() override;

private:
    const Registry& registry_;
    Diagnostics& diagnostics_;
    double timeout_;
    std::vector<std::unique_ptr<WorkerProcess>> workers_;
};

}  // namespace metahost
