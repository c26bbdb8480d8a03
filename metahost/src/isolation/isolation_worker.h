// The isolation worker: a child process of metahost that loads importers and
// runs the imports the host sends it, one at a time, inside a sandbox, so that
// a plug-in that crashes, hangs or misbehaves takes only the worker down and
// reaches nothing but the files it is given.
#pragma once

namespace metahost {

// The option that starts metahost as a worker; its channel is descriptor 3.
inline constexpr char kWorkerOption[] = "--isolation-worker";
inline constexpr int kWorkerChannelFd = 3;

// Reads the set-up, enters the sandbox and serves import requests on
// `channel` until the host asks it to stop (then the importers are released
// and their faults sent back) or goes away.
int run_isolation_worker(int channel);

}  // namespace metahost
