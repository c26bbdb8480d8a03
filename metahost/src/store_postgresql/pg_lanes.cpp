/*
 * Alternates batches between two connections, each stored by its own async task, and hands them
 * back in sending order.
 */
#include "store_postgresql/pg_lanes.h"

namespace metahost::index {

PgLanes::~PgLanes() {
    for (Sent& s : sent_) {
        if (s.stored.valid()) s.stored.wait();
    }
}

void PgLanes::send(std::unique_ptr<PgBatch> batch) {
    const size_t lane = sent_.empty() ? 0 : 1 - sent_.front().lane;
    // Refers to the batch itself, not to the pointer, so it stays valid when ownership moves into
    // sent_.
    const PgBatch& rows = *batch;
    std::unique_ptr<PgConnection>& connection = connections_[lane];
    // The thread's exceptions stay in the future, for take_oldest.
    std::future<bool> stored =
        std::async(std::launch::async, [this, &connection, &rows] { return store_(connection, rows); });
    sent_.push_back({std::move(stored), std::move(batch), lane});
}

PgLanes::Done PgLanes::take_oldest() {
    Sent s = std::move(sent_.front());
    sent_.pop_front();
    Done done{std::move(s.batch), false};
    // Rethrows the task's exception, with the entry already off the queue.
    done.stored = s.stored.get();
    return done;
}

}  // namespace metahost::index
