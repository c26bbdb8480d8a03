#include "isolation/isolated.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <optional>

#include "isolation/channel.h"
#include "base/deadline.h"
#include "base/option_values.h"
#include "sandbox/sandbox.h"
#include "isolation/worker_process.h"
#include "isolation/worker_session.h"

namespace metahost {

namespace {

using Clock = std::chrono::steady_clock;

// Files a worker has at once: the one it imports and those queued behind
// it, enough that it never waits for the host between files even when the
// host's thread is slow to be scheduled.
constexpr size_t kPipeline = 16;
// A file that takes longer than this gives up the file queued behind it.
constexpr auto kStall = std::chrono::milliseconds(200);
// How long a new worker may take to say it is ready.
constexpr double kStartSeconds = 30;
// Workers that end between files, one after the other, before it is a host error.
constexpr int kIdleEndsInARow = 3;
// While a worker has this many files or more, its driver lets answers
// gather before it reads them: one wake-up for several answers, not one a
// file. It pauses for about the time the worker takes for half of the files
// it holds, so that the worker never runs dry, and never for longer than
// the longest pause.
constexpr size_t kGatherFrom = 4;
constexpr auto kShortestPause = std::chrono::microseconds(50);
constexpr auto kLongestPause = std::chrono::microseconds(1000);

// Milliseconds for poll() until `until`, rounded up; -1 for none.
int wait_ms(std::optional<Clock::time_point> until) {
    if (!until) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

}  // namespace

class IsolatedBackend::Driver {
public:
    explicit Driver(IsolatedBackend& backend)
        : b_(backend), in_(-1), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Driver() {
        if (thread_.joinable()) thread_.join();
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    // Interrupts a wait for the worker's answer (with the backend's lock held).
    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }
    bool hungry = false;  // waits for the worker and could take another file; under the backend's lock

private:
    struct InFlight {
        Queued q;
        uint64_t seq;
        Clock::time_point started;  // for the first: when the worker began it
        bool begun = false;         // the worker said it began it
    };

    void run() {
        for (;;) {
            std::vector<Queued> take;
            bool quit = false;
            {
                std::unique_lock guard(b_.lock_);
                for (;;) {
                    if (b_.stopping_) break;
                    const size_t room = head_stalled() ? 1 : kPipeline;
                    while (flight_.size() + take.size() < room && !b_.queue_.empty()) {
                        take.push_back(b_.queue_.front());
                        b_.queue_.pop_front();
                    }
                    hungry = flight_.size() + take.size() < room;
                    if (!take.empty() && !b_.queue_.empty()) b_.offer();  // what this one leaves
                    if (!take.empty() || !flight_.empty()) break;
                    if (b_.finishing_) {
                        quit = true;
                        break;
                    }
                    ++b_.idle_drivers_;
                    b_.work_.wait(guard);
                    --b_.idle_drivers_;
                }
                if (b_.stopping_) {
                    for (const Queued& q : take) b_.complete(q, false);
                    for (const InFlight& f : flight_) b_.complete(f.q, false);
                    flight_.clear();
                    break;
                }
            }
            if (quit) return release_importers();
            if (!take.empty()) send(take);
            if (!flight_.empty()) wait();
        }
        proc_.kill();
    }

    bool head_stalled() const { return !flight_.empty() && Clock::now() - flight_.front().started > kStall; }

    void send(std::vector<Queued>& take) {
        const bool idle = flight_.empty();
        if (proc_.running() && idle && proc_.ended_while_idle()) {
            proc_.reap();  // it ended between files: that costs no file
            ++idle_ends_;
        }
        if (idle_ends_ >= kIdleEndsInARow) {
            idle_ends_ = 0;
            return cannot_start(take, "workers keep ending between files");
        }
        if (!proc_.running() && !start(take)) return;
        if (idle) last_answer_.reset();  // an idle worker's next answer says nothing of its speed
        out_.clear();
        const auto now = Clock::now();
        for (const Queued& q : take) {
            put_import(out_, ++seq_, *q.job->result, q.job->candidates);
            flight_.push_back({q, seq_, now});
        }
        // A failed write shows as the worker's end in wait().
        write_all(proc_.channel(), out_.bytes());
    }

    bool start(std::vector<Queued>& take) {
        WorkerReady ready;
        std::string detail;
        notice_.clear();
        if (!start_worker(proc_, in_, b_.setup_frame_, kStartSeconds, ready, detail)) {
            cannot_start(take, detail);
            return false;
        }
        bool fatal = false;
        b_.sandbox_report(ready.missing, ready.detail, fatal);
        if (fatal) {
            proc_.kill();
            std::lock_guard guard(b_.lock_);
            for (const Queued& q : take) b_.complete(q, false);
            take.clear();
            return false;
        }
        return true;
    }

    // No worker: the run stops with a host error, or without a run to stop
    // the files are crashed.
    void cannot_start(std::vector<Queued>& take, const std::string& detail) {
        const bool stops = b_.start_failed(detail);
        std::lock_guard guard(b_.lock_);
        for (const Queued& q : take) {
            if (!stops) {
                q.job->result->status = Status::Crashed;
                q.job->result->detail = detail;
            }
            b_.complete(q, !stops);
        }
        take.clear();
    }

    void wait() {
        const InFlight& head = flight_.front();
        std::optional<Clock::time_point> deadline, stall;
        if (b_.settings_.timeout > 0) deadline = deadline_after(head.started, b_.settings_.timeout);
        if (flight_.size() > 1) stall = head.started + kStall;
        std::optional<Clock::time_point> until = deadline;
        if (stall && (!until || *stall < *until)) until = stall;
        if (!gather(until)) return;  // woken: look at the queue and the stop first
        pollfd fds[2] = {{proc_.channel(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms(until));
        if (ready < 0) return;  // interrupted: look again
        if ((fds[1].revents & POLLIN) != 0) take_wake();
        if (fds[0].revents != 0) return read_answers();
        const auto now = Clock::now();
        if (deadline && now >= *deadline) {
            proc_.kill();
            return ended(Status::Timeout,
                         "no answer within " + seconds_text(b_.settings_.timeout) + " s; the worker was stopped");
        }
        if (stall && now >= *stall) withdraw();
    }

    // Lets the worker's answers gather while it has files enough to go on
    // with, waking only for the backend (a stop, files queued, the end) or
    // at `until`; false when the backend woke it.
    bool gather(std::optional<Clock::time_point> until) {
        if (flight_.size() < kGatherFrom || per_file_.count() == 0) return true;
        auto pause = std::min<Clock::duration>(per_file_ * static_cast<int64_t>(flight_.size() / 2), kLongestPause);
        if (until) pause = std::min<Clock::duration>(pause, *until - Clock::now());
        if (pause < kShortestPause) return true;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(pause).count();
        const timespec span{0, static_cast<long>(us) * 1000};
        pollfd wake{wake_fd_, POLLIN, 0};
        if (::ppoll(&wake, 1, &span, nullptr) <= 0) return true;
        take_wake();
        return false;
    }

    void take_wake() {
        uint64_t n = 0;
        [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &n, sizeof n);
    }

    // How long the worker takes for a file: the time since the last answers
    // were read over the answers read now, averaged.
    void time_answers(size_t answers) {
        if (answers == 0) return;
        const auto now = Clock::now();
        if (last_answer_) {
            const auto took = (now - *last_answer_) / static_cast<int64_t>(answers);
            per_file_ = per_file_.count() == 0 ? took : (per_file_ * 3 + took) / 4;
        }
        last_answer_ = now;
    }

    // The files behind a slow one go back to the queue for an idle worker;
    // this worker drops them unless it has already begun the next.
    void withdraw() {
        out_.clear();
        put_simple(out_, MessageType::Withdraw);
        write_all(proc_.channel(), out_.bytes());
        std::deque<Queued> back;
        while (flight_.size() > 1) {
            back.push_front(flight_.back().q);
            flight_.pop_back();
        }
        std::lock_guard guard(b_.lock_);
        b_.requeue_front(std::move(back));
    }

    void read_answers() {
        if (in_.fill(false) == ChannelReader::Fill::Closed) return worker_ended();
        bool broken = false;
        answers_read_ = 0;
        while (auto body = in_.next(broken)) {
            if (!answer(*body)) {
                broken = true;
                break;
            }
        }
        time_answers(answers_read_);
        if (broken) {
            proc_.kill();
            ended(Status::Crashed, "the worker sent a malformed answer; it was stopped");
        }
    }

    bool answer(std::string_view body) {
        WireReader r(body);
        const auto& importers = b_.registry_.importers;
        switch (static_cast<MessageType>(r.u8())) {
            case MessageType::Result: {
                uint64_t seq = 0;
                if (!check_result(r, importers, seq)) return false;
                idle_ends_ = 0;
                ++answers_read_;
                if (flight_.empty() || flight_.front().seq != seq) return true;  // withdrawn meanwhile
                const Queued& q = flight_.front().q;
                q.batch->answers[q.index].assign(body);
                finish_head(true);
                return true;
            }
            case MessageType::LoadFailure: {
                const uint32_t i = r.u32();
                const std::string reason(r.text());
                if (r.failed() || i >= importers.size()) return false;
                b_.diagnostics_.plugin_failed(importers[i].name, reason);
                return true;
            }
            case MessageType::Begin: {
                const uint64_t seq = r.u64();
                if (r.failed()) return false;
                if (!flight_.empty() && flight_.front().seq == seq) {
                    flight_.front().begun = true;
                    flight_.front().started = Clock::now();
                }
                return true;
            }
            case MessageType::Killed: notice_ = kill_notice_text(r, b_.settings_.plan.max_memory); return !r.failed();
            default: return false;
        }
    }

    void finish_head(bool done) {
        b_.complete(flight_.front().q, done);
        flight_.pop_front();
        if (!flight_.empty()) flight_.front().started = Clock::now();
    }

    void worker_ended() {
        bool cpu_limit = false;
        const std::string how = proc_.reap(&cpu_limit);
        if (cpu_limit) {
            return ended(Status::Timeout, "CPU time limit of " + std::to_string(b_.settings_.plan.cpu_seconds) +
                                              " s reached; the worker was stopped");
        }
        ended(Status::Crashed, notice_.empty() ? how : notice_);
    }

    // The worker is gone: the file it was importing gets `status`, the files
    // behind it, never begun, go back to the queue. When it had not begun
    // any, it ended between files: no file pays for that.
    void ended(Status status, std::string detail) {
        notice_.clear();
        if (!flight_.front().begun && status == Status::Crashed) {
            ++idle_ends_;
            requeue_flight();
            return;
        }
        FileResult& head = *flight_.front().q.job->result;
        head.status = status;
        head.detail = std::move(detail);
        // The worker could not say which importer it had reached; the first one is the likeliest.
        for (size_t i : flight_.front().q.job->candidates) {
            const std::string& name = b_.registry_.importers.at(i).name;
            if (b_.diagnostics_.plugin_known_failed(name)) continue;
            head.importer = name;
            break;
        }
        finish_head(true);
        requeue_flight();
    }

    void requeue_flight() {
        std::deque<Queued> back;
        for (const InFlight& f : flight_) back.push_back(f.q);
        flight_.clear();
        std::lock_guard guard(b_.lock_);
        b_.requeue_front(std::move(back));
    }

    void release_importers() {
        if (!proc_.running()) return;
        out_.clear();
        put_simple(out_, MessageType::Quit);
        const double timeout = b_.settings_.timeout > 0 ? b_.settings_.timeout : kStartSeconds;
        const auto deadline = deadline_after(Clock::now(), timeout);
        if (write_all(proc_.channel(), out_.bytes())) {
            for (;;) {
                bool broken = false;
                if (auto body = in_.next(broken)) {
                    report_faults(*body);
                    break;
                }
                pollfd p{proc_.channel(), POLLIN, 0};
                if (broken || ::poll(&p, 1, wait_ms(deadline)) <= 0) break;
                if (in_.fill(false) == ChannelReader::Fill::Closed) break;
            }
        }
        proc_.kill();
    }

    void report_faults(std::string_view body) {
        WireReader r(body);
        if (static_cast<MessageType>(r.u8()) != MessageType::Faults) return;
        const uint32_t n = r.u32();
        for (uint32_t k = 0; k < n && !r.failed(); ++k) {
            const uint32_t i = r.u32();
            const std::string fault(r.text());
            if (r.failed() || i >= b_.registry_.importers.size()) return;
            b_.diagnostics_.plugin_fault(b_.registry_.importers[i].name, fault);
        }
    }

    IsolatedBackend& b_;
    WorkerProcess proc_;
    ChannelReader in_;
    WireWriter out_;
    std::deque<InFlight> flight_;  // sent to the worker, in order; the first is being imported
    uint64_t seq_ = 0;
    int idle_ends_ = 0;
    std::string notice_;  // what the sandbox said before the worker ended
    std::optional<Clock::time_point> last_answer_;  // while the worker has been busy
    Clock::duration per_file_{0};  // the worker's time for a file, averaged
    size_t answers_read_ = 0;      // results in the last read
    int wake_fd_;
    std::thread thread_;
};

IsolatedBackend::IsolatedBackend(const Registry& registry, Diagnostics& diagnostics, IsolationSettings settings,
                                 StopSource* stop)
    : registry_(registry), diagnostics_(diagnostics), settings_(std::move(settings)), stop_(stop) {
    WorkerSetup setup;
    setup.discard_output = settings_.discard_output;
    setup.importers = registry_.importers;
    setup.sandbox = settings_.plan;
    setup.sandbox.enabled = settings_.sandbox != SandboxMode::Off;
    WireWriter w;
    put_setup(w, setup);
    setup_frame_ = w.bytes();
    if (stop_ != nullptr) stop_wake_ = stop_->on_request([this] { cancel(); });
}

IsolatedBackend::~IsolatedBackend() {
    if (stop_ != nullptr) stop_->forget(stop_wake_);
    {
        std::lock_guard guard(lock_);
        if (!finishing_) stopping_ = true;
        work_.notify_all();
        for (auto& d : drivers_) d->wake();
    }
    drivers_.clear();
}

void IsolatedBackend::start_drivers() {
    for (size_t i = 0; i < std::max<size_t>(1, settings_.workers); ++i) drivers_.push_back(std::make_unique<Driver>(*this));
}

void IsolatedBackend::import(size_t slot, const std::vector<size_t>& candidates, FileResult& result) {
    std::vector<ImportJob> jobs{ImportJob{candidates, &result, false}};
    import_batch(slot, jobs);
}

void IsolatedBackend::import_batch(size_t slot, std::vector<ImportJob>& jobs) { wait_batch(begin_batch(slot, jobs)); }

std::unique_ptr<PendingImports> IsolatedBackend::begin_batch(size_t, std::vector<ImportJob>& jobs) {
    auto batch = std::make_unique<Batch>();
    std::lock_guard guard(lock_);
    if (stopping_) return batch;
    if (drivers_.empty()) start_drivers();
    batch->left = jobs.size();
    batch->finished = jobs.empty();
    batch->answers.resize(jobs.size());
    batch->jobs = &jobs;
    for (size_t i = 0; i < jobs.size(); ++i) queue_.push_back({&jobs[i], batch.get(), i});
    offer();
    return batch;
}

void IsolatedBackend::wait_batch(std::unique_ptr<PendingImports> pending) {
    if (!pending) return;
    auto& batch = static_cast<Batch&>(*pending);
    {
        std::unique_lock guard(batch.lock);
        batch.done.wait(guard, [&] { return batch.finished; });
    }
    for (size_t i = 0; i < batch.answers.size(); ++i) {
        if (!batch.answers[i].empty()) read_answer(batch.answers[i], *(*batch.jobs)[i].result);
    }
}

// A worker's answer, checked when it came, into the file's result.
void IsolatedBackend::read_answer(std::string_view body, FileResult& into) const {
    WireReader r(body);
    r.u8();
    FileResult got;
    uint64_t seq = 0;
    if (!get_result(r, registry_.importers, seq, got)) {
        into.status = Status::Crashed;
        into.detail = "the worker sent a malformed answer";
        return;
    }
    into.status = got.status;
    into.importer = std::move(got.importer);
    into.error_name = std::move(got.error_name);
    into.error_reason = std::move(got.error_reason);
    into.detail = std::move(got.detail);
    if (got.stat) into.stat = got.stat;
    into.attributes = std::move(got.attributes);
}

void IsolatedBackend::finish() {
    {
        std::lock_guard guard(lock_);
        finishing_ = true;
        work_.notify_all();
        for (auto& d : drivers_) d->wake();
    }
    drivers_.clear();  // each releases its worker's importers and reports their faults
}

void IsolatedBackend::cancel() {
    std::lock_guard guard(lock_);
    stopping_ = true;
    for (const Queued& q : queue_) complete(q, false);
    queue_.clear();
    work_.notify_all();
    for (auto& d : drivers_) d->wake();
}

void IsolatedBackend::complete(const Queued& q, bool done) {
    q.job->done = done;
    if (q.batch->left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The last: its thread may free the batch as soon as it sees it finished.
    std::lock_guard guard(q.batch->lock);
    q.batch->finished = true;
    q.batch->done.notify_one();
}

void IsolatedBackend::requeue_front(std::deque<Queued>&& files) {
    if (files.empty()) return;
    if (stopping_) {
        for (const Queued& q : files) complete(q, false);
        return;
    }
    queue_.insert(queue_.begin(), files.begin(), files.end());
    offer();
}

void IsolatedBackend::offer() {
    if (idle_drivers_ > 0) return work_.notify_one();
    // Round the drivers, so that the same one is not always asked first.
    for (size_t k = 0; k < drivers_.size(); ++k) {
        Driver& d = *drivers_[(next_offer_ + k) % drivers_.size()];
        if (!d.hungry) continue;
        next_offer_ = (next_offer_ + k + 1) % drivers_.size();
        d.hungry = false;  // asked once; it says again when it waits with room
        d.wake();
        return;
    }
}

bool IsolatedBackend::start_failed(const std::string& detail) {
    if (stop_ == nullptr) return false;
    stop_->request("cannot start import workers: " + detail);
    return true;
}

void IsolatedBackend::sandbox_report(uint32_t missing, const std::string& detail, bool& fatal) {
    if (missing == 0) return;
    const std::string what = missing_parts_text(missing) + " (" + detail + ")";
    if (settings_.sandbox == SandboxMode::Require) {
        fatal = true;
        const std::string message = "the sandbox cannot be complete without " + what + "; --sandbox=require";
        if (stop_ != nullptr) stop_->request(message);
        return;
    }
    std::lock_guard guard(lock_);
    if (sandbox_told_) return;
    sandbox_told_ = true;
    diagnostics_.report("the sandbox is partial: the workers run without " + what);
}

}  // namespace metahost
