// One isolation worker process as the host sees it: started from the running
// program (opened at start-up, so that replacing or removing its file during
// a run changes nothing), its channel, and how it ended.
#pragma once

#include <sys/types.h>

#include <string>

#include "isolation/isolation_worker.h"

namespace metahost {

// Opens the running program for starting workers later; call at start-up.
void keep_running_executable();

class WorkerProcess {
public:
    WorkerProcess() = default;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    ~WorkerProcess() { kill(); }

    // Starts a worker with a cleared environment that dies with the calling
    // thread: the running program with `option` (an import worker's by
    // default). Its standard input is /dev/null, and it has no descriptor of
    // metahost's but standard output and error. False with the reason when
    // it cannot.
    bool spawn(std::string& detail, const char* option = kWorkerOption);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int channel() const { return channel_; }

    // True when a running worker's channel shows that it has ended (for a
    // worker that has nothing to do).
    bool ended_while_idle() const;

    // Waits for the worker to end and tells how it did ("the worker process
    // was killed by signal 11 (Segmentation fault)"); `cpu_limit` is set when
    // it exceeded its CPU time.
    std::string reap(bool* cpu_limit = nullptr);
    std::string kill();  // ends a running worker at once; as reap()

private:
    pid_t pid_ = -1;
    int channel_ = -1;
};

}  // namespace metahost
