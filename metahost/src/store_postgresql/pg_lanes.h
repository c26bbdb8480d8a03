// Two batches on the server at once: each batch goes to the server on a
// connection of its own, from a thread of its own, so that the server stores
// one while it commits the other and while the caller makes the next.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>

#include "store_postgresql/pg_batch.h"
#include "store_postgresql/pg_connection.h"

namespace metahost::index {

class PgLanes {
public:
    // Stores the batch in one transaction on the lane's connection (made
    // when there is none yet, or again when lost); answers false when the
    // batch was not stored and must go another way (it holds a file stored
    // before, say). Runs on the lane's thread: it must be safe to call from
    // two threads at once.
    using Store = std::function<bool(std::unique_ptr<PgConnection>&, const PgBatch&)>;

    // A batch handed back: whether it was stored.
    struct Done {
        std::unique_ptr<PgBatch> batch;
        bool stored = false;
    };

    explicit PgLanes(Store store) : store_(std::move(store)) {}
    PgLanes(const PgLanes&) = delete;
    PgLanes& operator=(const PgLanes&) = delete;
    ~PgLanes();  // waits for the batches in flight; their outcome is dropped

    bool empty() const { return sent_.empty(); }
    // Both lanes have a batch in flight: take_oldest before the next send.
    bool full() const { return sent_.size() == kLanes; }
    // Starts storing `batch` on a free lane.
    void send(std::unique_ptr<PgBatch> batch);
    // Waits for the batch sent first of those in flight; throws its failure.
    Done take_oldest();

private:
    static constexpr size_t kLanes = 2;
    struct Sent {
        std::future<bool> stored;
        std::unique_ptr<PgBatch> batch;
        size_t lane;
    };

    Store store_;
    std::unique_ptr<PgConnection> connections_[kLanes];
    std::deque<Sent> sent_;  // oldest first
};

}  // namespace metahost::index
