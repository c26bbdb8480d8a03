#include "watch/stop_signal.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace metahost::watch {

namespace {

std::atomic<int> g_fd{-1};
std::atomic<bool> g_requested{false};
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

// Async-signal-safe: an atomic exchange, write(2) and _exit(2) only.
void on_signal(int sig) {
    if (g_requested.exchange(true)) ::_exit(128 + sig);
    const uint64_t one = 1;
    const int saved = errno;
    if (::write(g_fd.load(), &one, sizeof one) < 0) {
        // Nothing to do: the flag is set, and the poll loop sees it at its next wake.
    }
    errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    g_fd = fd;
    g_requested = false;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previous_int);
    ::sigaction(SIGTERM, &action, &g_previous_term);
}

StopSignal::~StopSignal() {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    ::close(g_fd.exchange(-1));
}

int StopSignal::fd() const { return g_fd.load(); }

bool StopSignal::requested() const { return g_requested.load(); }

}  // namespace metahost::watch
