// A request to stop a command early: SIGINT or SIGTERM, or a host error such
// as workers that cannot start. The first request's cause and message are
// kept; whoever waits on it is woken, by a call or by a descriptor that
// becomes readable (for a poll loop).
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace metahost {

class StopSource {
public:
    StopSource();
    ~StopSource();
    StopSource(const StopSource&) = delete;
    StopSource& operator=(const StopSource&) = delete;

    // A host error asks to stop, for the reason `message` gives. Keeps the
    // first request and calls the wake-ups (once). Call with no lock held
    // that a wake-up takes.
    void request(const std::string& message);
    bool requested() const { return requested_.load(std::memory_order_acquire); }
    // The signal that asked to stop; 0 when it was a host error (or none asked).
    int signal() const;
    std::string message() const;

    // Readable once a stop was requested.
    int fd() const { return event_fd_; }

    // A wake-up called at the request (at once when it came already); removed
    // by forget() before what it touches goes.
    size_t on_request(std::function<void()> wake);
    void forget(size_t id);

    // From now on the first SIGINT or SIGTERM requests a stop and a second
    // one ends the process at once, as killed by it (exit status 128 + it). Blocks
    // the two signals in the calling thread and so in every thread it starts
    // later: call it before any other thread starts. Once only.
    void trip_on_signals();

private:
    void watch_signals();
    void request(int signal, const std::string& message);

    mutable std::mutex lock_;
    std::atomic<bool> requested_{false};
    int signal_ = 0;
    std::string message_;
    std::map<size_t, std::function<void()>> wakes_;
    size_t next_id_ = 0;
    int event_fd_ = -1;

    // The signal watch, when trip_on_signals() set it up.
    bool signals_blocked_ = false;
    sigset_t old_mask_{};
    int signal_fd_ = -1;
    int done_fd_ = -1;  // ends the watch
    std::thread signal_thread_;
};

}  // namespace metahost
