// The isolation worker: a child process of metahost that loads importers
// and runs one import per request, so that a plug-in that crashes or hangs
// takes only the worker down.
#pragma once

namespace metahost {

// The option that starts metahost as a worker; its channel is descriptor 3.
inline constexpr char kWorkerOption[] = "--isolation-worker";
inline constexpr int kWorkerChannelFd = 3;

// Serves requests on `channel` until the host asks it to stop (then the
// importers are released and their faults sent back) or goes away.
int run_isolation_worker(int channel, bool quiet);

}  // namespace metahost
