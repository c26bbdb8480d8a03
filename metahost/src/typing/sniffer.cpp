#include "typing/sniffer.h"

#include <utility>

#include "typing/content_type.h"
#include "typing/sniff_worker.h"
#include "isolation/worker_protocol.h"

namespace metahost {

namespace {

using Clock = std::chrono::steady_clock;

// Helpers that fail before the thread stops starting new ones.
constexpr int kMostFailures = 3;
// The share of a batch the thread guesses itself, in sixteenths: where a
// lone thread starts, and the most it takes.
constexpr unsigned kShares = 16;
constexpr unsigned kFirstShare = 4;
constexpr unsigned kMostShare = 12;
// Requests a helper has at most: a thread's two batches in flight.
constexpr size_t kMostInFlight = 2;

void guess_here(PendingGuess& file) { file.content_type = guess_content_type(std::string(file.path), file.head); }

}  // namespace

Sniffer::Sniffer(const SnifferSettings& settings)
    : settings_(settings),
      state_(settings.use_helper ? State::Idle : State::Off),
      share_(settings.balance ? kFirstShare : 0) {
    if (settings_.option == nullptr) settings_.option = kSniffOption;
}

void Sniffer::begin(SniffBatch& batch) {
    batch.seq = 0;
    batch.sent = 0;
    if (batch.files.empty() || state_ == State::Off) return;
    // The thread's first batch to guess is guessed here: a run with no
    // more (a few files) is done sooner than a helper starts.
    if (std::exchange(first_batch_, false)) return;
    if (state_ == State::Idle && !start()) return;
    // A starting helper takes the batch too, and answers it once it is
    // ready; one that takes too long to start is given up.
    if (!ready() && state_ == State::Starting && Clock::now() - started_ > settings_.answer_time) return failed();
    if (!drain_dropped() || outstanding_.size() >= kMostInFlight) return;
    const size_t send = batch.files.size() - batch.files.size() * share_ / kShares;
    if (send == 0) return;
    request_.clear();
    for (size_t i = 0; i < send; ++i) request_.push_back({batch.files[i].path, batch.files[i].head});
    out_.clear();
    put_sniff(out_, ++seq_, request_);
    if (!write_all(process_.channel(), out_.bytes())) return failed();
    batch.seq = seq_;
    batch.sent = send;
    outstanding_.push_back({seq_, send, false});
}

void Sniffer::finish(SniffBatch& batch) {
    // The thread's share first, while the helper works on the rest.
    for (size_t i = batch.sent; i < batch.files.size(); ++i) guess_here(batch.files[i]);
    if (batch.sent == 0) return;
    // First: a helper found ended here is failed, and its requests forgotten.
    const bool helper_ready = ready();
    Request* request = outstanding(batch.seq);
    if (request != nullptr && !helper_ready) {
        // Not waited for: a helper still starting would hold up the
        // thread's batch, and so the output. Its answer is dropped.
        request->dropped = true;
        request = nullptr;
    }
    if (request != nullptr && answered(batch)) return;
    if (request != nullptr) failed();
    for (size_t i = 0; i < batch.sent; ++i) guess_here(batch.files[i]);
}

bool Sniffer::start() {
    std::string detail;
    if (process_.spawn(detail, settings_.option)) {
        in_.reset(process_.channel());
        out_.clear();
        put_sniff_setup(out_, mime_environment());
        if (write_all(process_.channel(), out_.bytes())) {
            state_ = State::Starting;
            started_ = Clock::now();
            return true;
        }
    }
    failed();
    return false;
}

// The request of `seq`, the oldest one not dropped; none when that helper
// has failed since.
Sniffer::Request* Sniffer::outstanding(uint64_t seq) {
    for (Request& r : outstanding_) {
        if (!r.dropped) return r.seq == seq ? &r : nullptr;
    }
    return nullptr;
}

bool Sniffer::ready() {
    if (state_ != State::Starting) return state_ == State::Ready;
    bool closed = false;
    const auto body = in_.next_now(closed);
    if (!body) {
        if (closed) failed();
        return false;
    }
    WireReader r(*body);
    if (static_cast<MessageType>(r.u8()) != MessageType::Ready) {
        failed();  // the sandbox ended it, or it is not what it should be
        return false;
    }
    // A sandbox the kernel cannot complete leaves the helper no less safe
    // than this process, which guesses from the same bytes otherwise.
    state_ = State::Ready;
    return true;
}

// Reads the oldest request's answer into types_ (waiting until `deadline`)
// and takes the request off; false when there is no right answer.
bool Sniffer::next_answer(Clock::time_point deadline, Request& request) {
    request = outstanding_.front();
    outstanding_.pop_front();
    bool closed = false;
    const auto body = in_.next_within(deadline, closed);
    if (!body) return false;
    WireReader r(*body);
    return static_cast<MessageType>(r.u8()) == MessageType::Sniffed &&
           get_sniffed(r, request.seq, request.count, types_);
}

// Takes off the dropped requests whose answers have come; false when the
// helper failed.
bool Sniffer::drain_dropped() {
    Request request{};
    while (!outstanding_.empty() && outstanding_.front().dropped && in_.frame_arrived()) {
        if (!next_answer(Clock::now(), request)) {
            failed();
            return false;
        }
    }
    return state_ != State::Off && state_ != State::Idle;
}

// The helper's answer to `batch`, after those to the dropped requests before it.
bool Sniffer::answered(SniffBatch& batch) {
    rebalance(!in_.frame_arrived());
    const auto deadline = Clock::now() + settings_.answer_time;
    Request request{};
    while (!outstanding_.empty()) {
        if (!next_answer(deadline, request)) return false;
        if (request.dropped) continue;
        for (size_t i = 0; i < batch.sent; ++i) batch.files[i].content_type = std::move(types_[i]);
        sniffed_by_helper_ += batch.sent;
        return true;
    }
    return false;
}

// A lone thread takes more of the guessing while the helper is behind (its
// answer is not there yet when the thread has done its own part), and less
// while it is ahead.
void Sniffer::rebalance(bool helper_behind) {
    if (!settings_.balance) return;
    if (helper_behind && share_ < kMostShare) ++share_;
    if (!helper_behind && share_ > 0) --share_;
}

// The helper is stopped; the next batch starts another, unless too many failed.
void Sniffer::failed() {
    process_.kill();
    in_.reset(-1);
    outstanding_.clear();
    state_ = ++failures_ >= kMostFailures ? State::Off : State::Idle;
}

}  // namespace metahost
