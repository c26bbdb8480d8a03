/*
 * Reports the importer calls still running, flushes output and leaves through _exit, so no exit
 * handlers run under those calls.
 */
#include "base/run_stop.h"

#include <unistd.h>

#include <cstdio>

#include "base/diagnostics.h"
#include "base/stdout_routing.h"

namespace metahost {

void end_leaving_calls(size_t calls, int status, Diagnostics& diagnostics) {
    diagnostics.report(std::to_string(calls) + (calls == 1 ? " importer call has" : " importer calls have") +
                       " not returned: metahost ends without waiting for " + (calls == 1 ? "it" : "them"));
    flush_plugin_output();
    // _exit does not flush stdio buffers, so whatever they still hold must go out here.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace metahost
