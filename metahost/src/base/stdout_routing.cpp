#include "base/stdout_routing.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/host_services.h"

namespace metahost {

FILE* route_plugin_stdout(int target) {
    std::fflush(stdout);
    const int own = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return stdout;  // no standard output at all: nothing to protect
    ::dup2(target, STDOUT_FILENO);
    // What plug-ins print now shares standard error with the dumps, and the
    // dumps go into the same stream, so the two keep their order and each
    // stays whole. On a terminal every line goes out at once; elsewhere the
    // stream goes out when full and before metahost's own messages
    // (flush_plugin_output), rather than in one write(2) per dump, which
    // threads would queue for on the shared file.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, ::isatty(STDOUT_FILENO) != 0 ? _IOLBF : _IOFBF, sizeof buffer);
    host_set_diagnostic_stream(stdout);
    FILE* out = ::fdopen(own, "w");
    return out != nullptr ? out : stdout;
}

void flush_plugin_output() { std::fflush(host_diagnostic_stream()); }

}  // namespace metahost
