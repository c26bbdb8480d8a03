// Content-type guesses for one import thread's files whose names leave the
// type open. They are made by a sniffing helper process of the thread's own
// (sniff_worker.h), so that guesses run on as many cores as there are
// threads (GIO makes one guess at a time in a process); without one, while
// it starts, or once it fails, by this process's GIO. Either way each file
// gets GIO's answer for its name and first bytes.
//
// A thread may have two batches in flight: it reads the next batch's files
// while the helper guesses the last one. When it is the only thread, it also
// guesses a share of each batch itself, as much as keeps both busy.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "isolation/channel.h"
#include "typing/sniff_protocol.h"
#include "base/wire.h"
#include "isolation/worker_process.h"

namespace metahost {

// One file to guess: its path and first bytes (the caller's, kept until
// finish()), and the answer.
struct PendingGuess {
    std::string_view path;
    std::string_view head;
    std::string content_type;
};

// One batch's guesses between begin() and finish().
struct SniffBatch {
    std::vector<PendingGuess> files;
    uint64_t seq = 0;  // the request that took files [0, sent) to the helper; 0: none
    size_t sent = 0;
};

struct SnifferSettings {
    bool use_helper = false;  // false: every guess is made here
    bool balance = false;     // the thread guesses a share of each batch itself
    const char* option = nullptr;  // what starts the helper (tests start misbehaving ones)
    std::chrono::milliseconds answer_time{10'000};  // for one batch, before the helper is given up
};

class Sniffer {
public:
    explicit Sniffer(const SnifferSettings& settings);

    // Hands (most of) the batch to the helper when one is ready, and returns at once.
    void begin(SniffBatch& batch);
    // Sets every file's type: the helper's answer, or GIO's here. Batches
    // are finished in the order they were begun.
    void finish(SniffBatch& batch);

    // Whether the helper has said it is ready, without waiting for it.
    bool ready();
    bool helper_starting() const { return state_ == State::Starting; }

    // For tests: the helper's process, when one runs.
    pid_t helper_pid() const { return process_.pid(); }
    // Helpers that failed (ended, answered wrongly or too late) in this Sniffer's life.
    int failures() const { return failures_; }
    // Files whose types a helper gave.
    size_t sniffed_by_helper() const { return sniffed_by_helper_; }

private:
    enum class State { Idle, Starting, Ready, Off };

    struct Request {
        uint64_t seq;
        size_t count;
        bool dropped;  // guessed here instead: its answer is read and left
    };

    bool start();
    Request* outstanding(uint64_t seq);
    bool next_answer(std::chrono::steady_clock::time_point deadline, Request& request);
    bool drain_dropped();
    bool answered(SniffBatch& batch);
    void rebalance(bool helper_behind);
    void failed();

    SnifferSettings settings_;
    State state_;
    WorkerProcess process_;
    ChannelReader in_{-1};
    WireWriter out_;
    std::vector<SniffFile> request_;
    std::vector<std::string> types_;
    std::deque<Request> outstanding_;  // sent to the running helper and not yet answered, oldest first
    std::chrono::steady_clock::time_point started_;
    uint64_t seq_ = 0;
    unsigned share_;  // of each batch guessed here, in sixteenths
    bool first_batch_ = true;
    int failures_ = 0;
    size_t sniffed_by_helper_ = 0;
};

}  // namespace metahost
