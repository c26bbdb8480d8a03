/*
 * Turns SIGINT and SIGTERM into reads on a watcher thread, so no signal handler is needed. The
 * constructor blocks both signals before it starts that thread; the watcher passes the first one
 * to RunStop, whose wake-ups then run on the watcher. The destructor ends the watch through the
 * eventfd, joins, and only then puts the old mask back.
 */
#include "run_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace metahost {

SignalStop::SignalStop(RunStop& stop) : stop_(stop) {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, &old_mask_);
    signal_fd_ = ::signalfd(-1, &mask, SFD_CLOEXEC);
    done_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signal_fd_ >= 0 && done_fd_ >= 0) thread_ = std::thread([this] { watch(); });
}

SignalStop::~SignalStop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(done_fd_, &one, sizeof one);
        thread_.join();
    }
    // Closed after the join, since watch() polls both descriptors until it returns.
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (done_fd_ >= 0) ::close(done_fd_);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void SignalStop::watch() {
    for (;;) {
        pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {done_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Tested before the signal, so an ending watch takes no further request.
        if (fds[1].revents != 0) return;
        signalfd_siginfo info{};
        if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        const int sig = static_cast<int>(info.ssi_signo);
        if (stop_.requested()) ::_exit(128 + sig);  // asked twice: at once (workers die with the host)
        stop_.request(128 + sig, std::string("stopped by SIG") + sigabbrev_np(sig) + "; files not finished are left out");
    }
}

}  // namespace metahost
