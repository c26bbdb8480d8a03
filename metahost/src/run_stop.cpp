/*
 * Keeps one stop request and runs the registered wake-ups while the mutex is held, so a wake-up
 * must not call back into a method here that locks. The flag can be read without the mutex.
 */
#include "run_stop.h"

#include <unistd.h>

#include <cstdio>

#include "diagnostics.h"
#include "stdout_routing.h"

namespace metahost {

void RunStop::request(int exit_status, const std::string& message) {
    std::lock_guard guard(lock_);
    if (requested_.load(std::memory_order_relaxed)) return;
    exit_status_ = exit_status;
    message_ = message;
    requested_.store(true, std::memory_order_release);
    // Under the lock: forget() waits for a wake-up that is running.
    for (auto& [id, wake] : wakes_) wake();
}

int RunStop::exit_status() const {
    std::lock_guard guard(lock_);
    return exit_status_;
}

std::string RunStop::message() const {
    std::lock_guard guard(lock_);
    return message_;
}

size_t RunStop::on_request(std::function<void()> wake) {
    std::lock_guard guard(lock_);
    const size_t id = next_id_++;
    // Under the same lock as request(): a wake-up is either in the map before the request walks it
    // or sees the flag here, so none is missed or called twice.
    if (requested_.load(std::memory_order_relaxed)) wake();
    wakes_.emplace(id, std::move(wake));
    return id;
}

void RunStop::forget(size_t id) {
    std::lock_guard guard(lock_);
    wakes_.erase(id);
}

void end_leaving_calls(size_t calls, int status, Diagnostics& diagnostics) {
    diagnostics.report(std::to_string(calls) + (calls == 1 ? " importer call has" : " importer calls have") +
                       " not returned: metahost ends without waiting for " + (calls == 1 ? "it" : "them"));
    flush_plugin_output();
    // _exit() does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace metahost
