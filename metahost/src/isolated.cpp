/*
 * Has files imported in worker processes, so that a crash or a hang ends a worker and not the
 * host. IsolatedBackend turns a file and its candidate importers into a request, and the worker of
 * the given slot sends it over a socket and waits for the answer. A process is started by an
 * exchange that finds none running, which also replaces one that was lost. finish() asks the
 * workers for their faults and ends them.
 */
#include "isolated.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "frames.h"
#include "isolation_worker.h"
#include "host/full_io.h"

namespace metahost {

namespace {

// A timeout of zero or less gives no deadline at all.
std::optional<std::chrono::steady_clock::time_point> deadline_after(double seconds) {
    if (seconds <= 0) return std::nullopt;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

constexpr double kStartSeconds = 30;

std::string seconds_text(double seconds) {
    std::ostringstream s;
    s << seconds;
    return s.str();
}

}  // namespace

bool WorkerProcess::start(std::string& detail) {
    int sv[2];
    // Close-on-exec keeps both ends out of other programs the host starts; a stray copy of an end
    // would hide the close by which one side sees the other go.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        detail = std::string("cannot make the worker's channel: ") + std::strerror(errno);
        return false;
    }
    // Built before the fork, since the child may not allocate. Without `quiet_` the third entry is
    // already the null that ends the list.
    const char* argv[] = {executable_.c_str(), kWorkerOption, quiet_ ? "--quiet" : nullptr, nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) {
        detail = std::string("cannot start a worker: ") + std::strerror(errno);
        ::close(sv[0]);
        ::close(sv[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the host may have threads.
        // A terminal's Ctrl-C reaches the whole process group: the host
        // decides what it means, and a worker goes when its channel closes.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGINT, &ignore, nullptr);
        // A descriptor made by dup2 does not carry close-on-exec, but dup2 onto itself changes
        // nothing, so in that case the flag is cleared by hand.
        if (sv[1] == kWorkerChannelFd) {
            ::fcntl(kWorkerChannelFd, F_SETFD, 0);
        } else {
            ::dup2(sv[1], kWorkerChannelFd);
        }
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(sv[1]);
    pid_ = pid;
    channel_ = sv[0];
    // The worker says when it is ready, so its start-up never counts against a file's deadline.
    nlohmann::json hello;
    if (receive_frame(channel_, hello, deadline_after(kStartSeconds)) != FrameRead::Ok || !hello.contains("ready")) {
        ::kill(pid_, SIGKILL);
        // reap() waits without a limit, so the kill has to come first.
        detail = "the worker process did not start: " + reap();
        return false;
    }
    return true;
}

// Closes the channel, waits for the process and tells how it ended. `pid_` and `channel_` are back
// at -1 afterwards, so the next exchange() starts a new worker.
std::string WorkerProcess::reap() {
    if (channel_ >= 0) ::close(channel_);
    channel_ = -1;
    int status = 0;
    const pid_t r = host::retry_interrupted([&] { return ::waitpid(pid_, &status, 0); });
    pid_ = -1;
    if (r < 0) return "the worker process vanished";
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "the worker process was killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    return "the worker process exited with status " + std::to_string(WEXITSTATUS(status));
}

void WorkerProcess::stop() {
    // The test also keeps -1 out of kill(), where it would mean every process the host may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap();
    }
}

WorkerProcess::Outcome WorkerProcess::exchange(const nlohmann::json& request, double timeout, nlohmann::json& answer,
                                               std::string& detail) {
    if (pid_ < 0 && !start(detail)) return Outcome::Crashed;
    // Counted from here, after any start, so the timeout covers only sending and answering.
    const auto deadline = deadline_after(timeout);
    const bool sent = send_frame(channel_, request);
    const FrameRead r = sent ? receive_frame(channel_, answer, deadline) : FrameRead::Closed;
    if (r == FrameRead::Ok) return Outcome::Answered;
    if (r == FrameRead::TimedOut) {
        ::kill(pid_, SIGKILL);
        // Its text is dropped: it would only describe the end of a worker stopped on purpose.
        reap();
        detail = "no answer within " + seconds_text(timeout) + " s; the worker was stopped";
        return Outcome::TimedOut;
    }
    detail = reap();
    return Outcome::Crashed;
}

nlohmann::json WorkerProcess::shutdown(double timeout) {
    auto faults = nlohmann::json::array();
    // No process is started just to be told to quit.
    if (pid_ < 0) return faults;
    nlohmann::json answer;
    if (send_frame(channel_, {{"quit", true}}) &&
        receive_frame(channel_, answer, deadline_after(timeout)) == FrameRead::Ok && answer.contains("faults")) {
        faults = answer["faults"];
    }
    stop();
    return faults;
}

IsolatedBackend::IsolatedBackend(const Registry& registry, Diagnostics& diagnostics, const std::string& executable,
                                 size_t workers, double timeout, bool quiet)
    : registry_(registry), diagnostics_(diagnostics), timeout_(timeout) {
    for (size_t i = 0; i < workers; ++i) workers_.push_back(std::make_unique<WorkerProcess>(executable, quiet));
}

void IsolatedBackend::import(size_t slot, const std::vector<size_t>& candidates, FileResult& result) {
    nlohmann::json request = {{"path", result.path}, {"content_type", result.content_type.value_or("")}};
    auto& wire = request["candidates"] = nlohmann::json::array();
    std::optional<std::string> first;
    for (size_t i : candidates) {
        const ImporterManifest& m = registry_.importers.at(i);
        if (diagnostics_.plugin_known_failed(m.name)) continue;  // another worker already failed to load it
        // Only importers really sent count, so a skipped one is never blamed.
        if (!first) first = m.name;
        wire.push_back(manifest_to_wire(m));
    }
    nlohmann::json answer;
    std::string detail;
    switch (workers_.at(slot)->exchange(request, timeout_, answer, detail)) {
        case WorkerProcess::Outcome::Answered:
            // The whole result is replaced by the worker's; the cases below keep it and fill in
            // only status, importer and detail.
            result = result_from_wire(answer.at("result"));
            for (const auto& f : answer.at("load_failures")) {
                diagnostics_.plugin_failed(f.at("name").get<std::string>(), f.at("reason").get<std::string>());
            }
            return;
        case WorkerProcess::Outcome::Crashed: result.status = Status::Crashed; break;
        case WorkerProcess::Outcome::TimedOut: result.status = Status::Timeout; break;
    }
    // The worker could not say which importer it had reached; the first one is the likeliest.
    result.importer = first;
    result.detail = detail;
}

void IsolatedBackend::finish() {
    for (auto& w : workers_) {
        for (const auto& f : w->shutdown(timeout_)) {
            diagnostics_.plugin_fault(f.at("name").get<std::string>(), f.at("fault").get<std::string>());
        }
    }
}

}  // namespace metahost
