/*
 * Runs imports in a worker one file at a time, waiting for each answer. The constructor encodes
 * the set-up once; an import starts a worker from it when none is running, sends one measured
 * request and reads messages until the result, the deadline or the end of the channel. A worker
 * that crashes or runs late is killed and reaped, so the next import begins with a new one.
 */
#include "isolation/worker_session.h"

#include <chrono>

#include "base/deadline.h"
#include "sandbox/syscall_filter.h"

namespace metahost {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) { return deadline_after(Clock::now(), seconds); }

}  // namespace

// The reader must stand just after the type byte. Both fields are read for either cause, but the
// number has a use only for a system call.
std::string kill_notice_text(WireReader& r, uint64_t max_memory) {
    const auto cause = static_cast<KillCause>(r.u8());
    const uint32_t nr = r.u32();
    if (cause == KillCause::SystemCall) return "sandbox: system call " + SyscallFilter().name(nr);
    return "memory limit (" + std::to_string(max_memory >> 20) + " MiB a worker)";
}

bool start_worker(WorkerProcess& process, ChannelReader& in, const std::string& setup_frame, double seconds,
                  WorkerReady& ready, std::string& detail) {
    if (!process.spawn(detail)) return false;
    // Must follow spawn, which makes a new channel for every worker.
    in.reset(process.channel());
    std::string notice;
    if (write_all(process.channel(), setup_frame)) {
        const auto deadline = after(seconds);
        bool closed = false;
        while (auto body = in.next_within(deadline, closed)) {
            WireReader r(*body);
            const auto type = static_cast<MessageType>(r.u8());
            if (type == MessageType::Killed) notice = kill_notice_text(r, 0);
            // The first message decides: anything but Ready ends the wait, and a Killed notice has
            // been kept by then.
            if (type != MessageType::Ready) break;
            ready.missing = r.u32();
            ready.detail = r.text();
            if (!r.failed()) return true;
            break;
        }
    }
    // Reaps the worker as well; one that has already ended still reports its own status.
    const std::string how = process.kill();
    detail = "the worker process did not start (" + (notice.empty() ? how : notice) + ")";
    return false;
}

WorkerSession::WorkerSession(const std::vector<ImporterManifest>& importers, SandboxPlan plan, bool discard_output)
    : importers_(importers), in_(-1) {
    WorkerSetup setup;
    setup.discard_output = discard_output;
    setup.importers = importers;
    setup.sandbox = std::move(plan);
    WireWriter w;
    put_setup(w, setup);
    setup_frame_ = w.bytes();
}

WorkerSession::~WorkerSession() { process_.kill(); }

// After an answer the worker stays up for the next call, so a load failure, sent once per worker,
// is not repeated there. Load failures are appended, so `answer` should come in fresh.
WorkerSession::Outcome WorkerSession::import_measured(const std::string& path, const std::string& content_type,
                                                      double timeout, Answer& answer, std::string& detail) {
    if (!process_.running()) {
        WorkerReady ready;
        if (!start_worker(process_, in_, setup_frame_, 30, ready, detail)) return Outcome::Crashed;
    }
    FileResult file;
    file.path = path;
    file.content_type = content_type;
    WireWriter w;
    put_import(w, ++seq_, file, {0}, true);
    std::string notice;
    if (write_all(process_.channel(), w.bytes())) {
        // Without a timeout the wait is 1e9 seconds, about 31 years. Starting the worker has its
        // own 30 seconds and does not count here.
        const auto deadline = after(timeout > 0 ? timeout : 1e9);
        bool closed = false;
        while (auto body = in_.next_within(deadline, closed)) {
            WireReader r(*body);
            uint64_t seq = 0;
            switch (static_cast<MessageType>(r.u8())) {
                case MessageType::Result:
                    // This break leaves only the switch; the one after the switch then ends the
                    // loop, and an unreadable result is treated as a crash unless the deadline has
                    // passed.
                    if (!get_result(r, importers_, seq, answer.result)) break;
                    answer.result.path = path;
                    return Outcome::Answered;
                // Comes before the Result, so these numbers are in place when that returns.
                case MessageType::Measured:
                    r.u64();
                    answer.live_change = r.i64();
                    answer.scopes_left = r.i64();
                    continue;
                case MessageType::LoadFailure:
                    r.u32();
                    answer.load_failures.emplace_back(r.text());
                    continue;
                // Reading goes on until the channel closes; the notice then replaces the bare exit
                // status as the reason.
                case MessageType::Killed: notice = kill_notice_text(r, 0); continue;
                default: continue;
            }
            break;
        }
        // The loop ends without a message both on a closed channel and on a passed deadline; this
        // tells them apart.
        if (!closed && Clock::now() >= deadline) {
            process_.kill();
            detail = "no answer within the deadline; the worker was stopped";
            return Outcome::TimedOut;
        }
    }
    const std::string how = process_.kill();
    detail = notice.empty() ? how : notice;
    return Outcome::Crashed;
}

}  // namespace metahost
