#include "store_sqlite/checkpointer.h"

namespace metahost::index {

namespace {

// A log of this many times the threshold is copied whole before the next transaction.
constexpr int kWaitFactor = 16;

}  // namespace

Checkpointer::Checkpointer(const std::string& file, Connection& writer, int frames)
    : writer_(writer), frames_(frames) {
    db_ = std::make_unique<Connection>(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    thread_ = std::thread([this] { run(); });
    sqlite3_wal_hook(writer_.get(), &Checkpointer::after_commit, this);
}

Checkpointer::~Checkpointer() {
    sqlite3_wal_autocheckpoint(writer_.get(), frames_);  // replaces the hook
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Checkpointer::before_transaction() {
    if (logged_ < kWaitFactor * frames_) return;
    std::unique_lock guard(lock_);
    const uint64_t last = commits_;  // a pass that starts after it copies the whole log
    if (copied_ < last && seen_ < last) {
        wanted_ = true;
        wake_.notify_one();
    }
    done_.wait(guard, [&] { return copied_ >= last || ending_; });
    logged_ = 0;
}

// Called by SQLite on the writer's thread after each commit; no exception may
// leave it. A pass that fails loses nothing: the log keeps the pages.
int Checkpointer::after_commit(void* self, sqlite3*, const char*, int frames) {
    auto* c = static_cast<Checkpointer*>(self);
    c->logged_ = frames;
    try {
        std::lock_guard guard(c->lock_);
        ++c->commits_;
        if (frames < c->frames_) return SQLITE_OK;
        c->wanted_ = true;
    } catch (...) {
        return SQLITE_OK;  // a later commit wakes it
    }
    c->wake_.notify_one();
    return SQLITE_OK;
}

void Checkpointer::run() {
    static constexpr const char* kRead = "SELECT count(*) FROM sqlite_schema";
    bool reading = false;
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return wanted_ || ending_; });
        if (ending_) break;
        wanted_ = false;
        seen_ = commits_;
        guard.unlock();
        // A connection that has read nothing does not know the log yet, and
        // its checkpoints would do nothing; a read that fails is tried again
        // at the next pass.
        if (!reading) reading = sqlite3_exec(db_->get(), kRead, nullptr, nullptr, nullptr) == SQLITE_OK;
        // Passive: copies what no reader still needs, waits for no one.
        sqlite3_wal_checkpoint_v2(db_->get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        guard.lock();
        copied_ = seen_;
        done_.notify_all();
    }
    done_.notify_all();
}

}  // namespace metahost::index
