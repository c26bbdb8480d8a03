// The watch's main loop: sleeps until the kernel has events, a waiting
// change becomes due or a stop is asked, and hands what is due to the sink.
// With nothing waiting it sleeps without a timeout: an idle watch costs no
// CPU time.
#pragma once

#include <string>

#include "watch/fs_watcher.h"

namespace metahost::watch {

class ChangeSink {
public:
    virtual ~ChangeSink() = default;
    // Renames, removals and re-scans first, in their order, then the imports.
    virtual void apply(const DueChanges& due) = 0;
    // Something the user should know (said once by the watcher).
    virtual void notice(const std::string& message) = 0;
};

// Returns once `stop_fd` is readable, after the events queued by then and
// everything still waiting for its settle time have been applied.
void watch_until_stopped(FsWatcher& watcher, int stop_fd, ChangeSink& sink);

}  // namespace metahost::watch
