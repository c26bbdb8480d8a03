/*
 * Each round polls the watcher and the stop descriptor, reads events, then passes on notices and
 * due changes; the round that sees the stop applies everything still waiting and ends the loop.
 */
#include "watch/watch_loop.h"

#include <poll.h>

#include <cerrno>
#include <system_error>

namespace metahost::watch {

namespace {

// Milliseconds until `deadline`, rounded up so the loop never wakes early
// and spins; -1 (no timeout) without one.
int wait_ms(const std::optional<Clock::time_point>& deadline, Clock::time_point now) {
    if (!deadline) return -1;
    if (*deadline <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    // The cap of 1,000 seconds keeps the value within int; waking then just computes a new
    // timeout.
    return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

}  // namespace

void watch_until_stopped(FsWatcher& watcher, int stop_fd, ChangeSink& sink) {
    for (;;) {
        pollfd fds[2] = {{watcher.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms(watcher.deadline(), Clock::now()));
        // An interrupted poll goes on as a round without events.
        if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
        const bool stop = ready > 0 && (fds[1].revents & POLLIN) != 0;
        // Read again after the sleep, so files that settled during it are due in this round.
        const Clock::time_point now = Clock::now();
        if (stop || (ready > 0 && fds[0].revents != 0)) watcher.read_events(now);
        for (const std::string& message : watcher.take_notices()) sink.notice(message);
        const DueChanges due = watcher.take(now, stop);
        if (!due.empty()) sink.apply(due);
        if (stop) return;
    }
}

}  // namespace metahost::watch
