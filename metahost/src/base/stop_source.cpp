/*
 * Records the first request to stop and passes it on in three ways: an atomic flag, an eventfd for
 * poll loops, and registered wake-ups. Requests come from host code or from a thread that reads
 * SIGINT and SIGTERM through a signalfd. One mutex guards the cause, the message and the wake-ups,
 * and is held while wake-ups run.
 */
#include "base/stop_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace metahost {

namespace {

void signal_descriptor(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

}  // namespace

StopSource::StopSource() : event_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (event_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

// The watch thread is joined before the descriptors it polls are closed. A signal mask belongs to
// a thread, so the old one returns to the right place only if this runs on the thread that called
// trip_on_signals().
StopSource::~StopSource() {
    if (signal_thread_.joinable()) {
        signal_descriptor(done_fd_);
        signal_thread_.join();
    }
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (done_fd_ >= 0) ::close(done_fd_);
    if (signals_blocked_) pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    ::close(event_fd_);
}

void StopSource::request(const std::string& message) { request(0, message); }

void StopSource::request(int signal, const std::string& message) {
    std::lock_guard guard(lock_);
    if (requested_.load(std::memory_order_relaxed)) return;
    signal_ = signal;
    message_ = message;
    // Set after the cause and message; the release pairs with the acquire in requested(). Nothing
    // here reads the eventfd back, so it stays readable for each poller.
    requested_.store(true, std::memory_order_release);
    signal_descriptor(event_fd_);
    // Under the lock: forget() waits for a wake-up that is running.
    for (auto& [id, wake] : wakes_) wake();
}

int StopSource::signal() const {
    std::lock_guard guard(lock_);
    return signal_;
}

std::string StopSource::message() const {
    std::lock_guard guard(lock_);
    return message_;
}

size_t StopSource::on_request(std::function<void()> wake) {
    std::lock_guard guard(lock_);
    const size_t id = next_id_++;
    // Runs on the caller's thread with the lock held: a wake-up that calls signal(), message() or
    // forget() would deadlock.
    if (requested_.load(std::memory_order_relaxed)) wake();
    wakes_.emplace(id, std::move(wake));
    return id;
}

void StopSource::forget(size_t id) {
    std::lock_guard guard(lock_);
    wakes_.erase(id);
}

void StopSource::trip_on_signals() {
    if (signals_blocked_) return;
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, &old_mask_);
    signals_blocked_ = true;
    signal_fd_ = ::signalfd(-1, &mask, SFD_CLOEXEC);
    done_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signal_fd_ < 0 || done_fd_ < 0) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(), "cannot watch SIGINT and SIGTERM");
    }
    signal_thread_ = std::thread([this] { watch_signals(); });
}

void StopSource::watch_signals() {
    for (;;) {
        pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {done_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before the signal, so a watch that is being ended takes no further request.
        if (fds[1].revents != 0) return;
        signalfd_siginfo info{};
        if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        const int sig = static_cast<int>(info.ssi_signo);
        // Any earlier request counts, a host error's included: after one, the first SIGINT already
        // exits, with status 130 (128 + 2).
        if (requested()) ::_exit(128 + sig);  // asked twice: at once (workers die with the host)
        request(sig, std::string("stopped by SIG") + sigabbrev_np(sig) + "; files not finished are left out");
    }
}

}  // namespace metahost
