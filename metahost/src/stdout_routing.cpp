#include "stdout_routing.h"

#include <fcntl.h>
#include <unistd.h>

namespace metahost {

FILE* route_plugin_stdout(bool discard) {
    std::fflush(stdout);
    const int own = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return stdout;  // no standard output at all: nothing to protect
    int target = STDERR_FILENO;
    int null_fd = -1;
    if (discard) {
        null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) target = null_fd;
    }
    ::dup2(target, STDOUT_FILENO);
    if (null_fd >= 0) ::close(null_fd);
    // What plug-ins print now shares standard error with the dumps, which are
    // written directly: line buffering keeps each message whole and in order.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    FILE* out = ::fdopen(own, "w");
    return out != nullptr ? out : stdout;
}

}  // namespace metahost
