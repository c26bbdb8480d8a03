// Starting a worker and waiting for it to be ready, for the import run's
// drivers; and a worker driven one file at a time with the import measured
// (what it left behind), for metahost check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isolation/channel.h"
#include "plugins/file_result.h"
#include "plugins/manifest.h"
#include "isolation/worker_process.h"
#include "isolation/worker_protocol.h"

namespace metahost {

struct WorkerReady {
    uint32_t missing = 0;  // sandbox parts the kernel could not apply
    std::string detail;
};

// Spawns `process`, sends `setup_frame` and waits for Ready, at most
// `seconds`. False with the reason (the process ended then) when it does not come.
bool start_worker(WorkerProcess& process, ChannelReader& in, const std::string& setup_frame, double seconds,
                  WorkerReady& ready, std::string& detail);

// The text of a Killed notice: what the sandbox ended the worker for.
std::string kill_notice_text(WireReader& r, uint64_t max_memory);

class WorkerSession {
public:
    WorkerSession(const std::vector<ImporterManifest>& importers, SandboxPlan plan, bool discard_output);
    ~WorkerSession();

    enum class Outcome { Answered, Crashed, TimedOut };
    struct Answer {
        FileResult result;
        std::vector<std::string> load_failures;
        int64_t live_change = 0;  // host objects alive after the import, less before
        int64_t scopes_left = 0;  // release scopes it left open
    };
    // Imports `path` as `content_type` with the first importer of the table;
    // on Crashed or TimedOut the worker is gone (a new one starts next time)
    // and `detail` says how.
    Outcome import_measured(const std::string& path, const std::string& content_type, double timeout, Answer& answer,
                            std::string& detail);

private:
    std::vector<ImporterManifest> importers_;
    std::string setup_frame_;
    WorkerProcess process_;
    ChannelReader in_;
    uint64_t seq_ = 0;
};

}  // namespace metahost
