// A request to stop an import run early (a signal, or a host error such as
// workers that cannot start): the first request's exit status and message
// are kept, and whoever waits on the run is woken.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace metahost {

class RunStop {
public:
    // Keeps the first request and calls the wake-ups (once). Call with no
    // lock held that a wake-up takes.
    void request(int exit_status, const std::string& message);
    bool requested() const { return requested_.load(std::memory_order_acquire); }
    int exit_status() const;
    std::string message() const;

    // A wake-up called at the request (at once when it came already); removed
    // by forget() before what it touches goes.
    size_t on_request(std::function<void()> wake);
    void forget(size_t id);

private:
    mutable std::mutex lock_;
    std::atomic<bool> requested_{false};
    int exit_status_ = 0;
    std::string message_;
    std::map<size_t, std::function<void()>> wakes_;
    size_t next_id_ = 0;
};

class Diagnostics;

// After a stop that left `calls` importer calls running in this process
// (RunTotals::abandoned_calls): says so, writes out what is buffered, and
// ends the process with `status`, without releasing the importers (their
// modules are in use) or destroying static objects under those calls.
[[noreturn]] void end_leaving_calls(size_t calls, int status, Diagnostics& diagnostics);

}  // namespace metahost
