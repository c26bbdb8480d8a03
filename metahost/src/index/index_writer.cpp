#include "index/index_writer.h"

#include <chrono>

namespace metahost::index {

IndexWriter::IndexWriter(IndexStore& store, RemovalGuard guard, size_t batch)
    : store_(store), guard_(guard), batch_(batch), thread_([this] { run(); }) {}

IndexWriter::~IndexWriter() { finish(); }

void IndexWriter::store(Outcome outcome) {
    std::vector<Outcome> stored;  // freed here, after the lock is given back
    std::unique_lock guard(lock_);
    room_.wait(guard, [&] { return outcomes_.size() < 4 * batch_ || failure_ || ending_; });
    stored.swap(stored_);
    if (failure_ || ending_) return;
    outcomes_.push_back(std::move(outcome));
    if (outcomes_.size() >= batch_) work_.notify_one();
}

void IndexWriter::remove_tree(std::string path) {
    std::lock_guard guard(lock_);
    if (failure_ || ending_) return;
    removals_.emplace_back(Tree{std::move(path)});
    work_.notify_one();
}

void IndexWriter::remove_files(std::string dir, std::vector<std::string> names) {
    std::lock_guard guard(lock_);
    if (failure_ || ending_) return;
    removals_.emplace_back(Files{std::move(dir), std::move(names)});
    work_.notify_one();
}

std::optional<std::string> IndexWriter::finish() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
        work_.notify_one();
        room_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard guard(lock_);
    return failure_;
}

bool IndexWriter::failed() const {
    std::lock_guard guard(lock_);
    return failure_.has_value();
}

uint64_t IndexWriter::removed() const {
    std::lock_guard guard(lock_);
    return removed_;
}

void IndexWriter::run() {
    std::vector<Outcome> outcomes;
    std::vector<Removal> removals;
    std::unique_lock guard(lock_);
    for (;;) {
        // A transaction per full batch; a smaller one when the work has
        // waited a while or the run ends.
        work_.wait_for(guard, std::chrono::milliseconds(250),
                       [&] { return ending_ || outcomes_.size() >= batch_ || removals_.size() >= 64; });
        if (outcomes_.empty() && removals_.empty()) {
            if (!ending_) continue;
            // The last batches may still be on their way into the store.
            guard.unlock();
            std::optional<std::string> failure;
            try {
                store_.settle();
            } catch (const std::exception& e) {
                failure = e.what();
            }
            guard.lock();
            if (failure && !failure_) failure_ = failure;
            return;
        }
        const size_t n = std::min(outcomes_.size(), batch_);
        outcomes.assign(std::make_move_iterator(outcomes_.begin()), std::make_move_iterator(outcomes_.begin() + static_cast<std::ptrdiff_t>(n)));
        outcomes_.erase(outcomes_.begin(), outcomes_.begin() + static_cast<std::ptrdiff_t>(n));
        removals.swap(removals_);
        room_.notify_all();
        guard.unlock();
        std::optional<std::string> failure;
        uint64_t removed = 0;
        try {
            for (const Removal& r : removals) {
                if (const auto* t = std::get_if<Tree>(&r)) {
                    removed += store_.remove_tree(t->path, guard_);
                } else {
                    const auto& f = std::get<Files>(r);
                    removed += store_.remove_entries(f.dir, f.names, guard_);
                }
            }
            if (!outcomes.empty()) store_.upsert_ahead(outcomes);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        removals.clear();
        guard.lock();
        // The batch is freed by the next thread that hands over an outcome,
        // not by the writer, for whom it was a twentieth of its time; here
        // only while the one before is still there.
        if (stored_.empty()) {
            stored_.swap(outcomes);
        } else {
            guard.unlock();
            outcomes.clear();
            guard.lock();
        }
        removed_ += removed;
        if (failure && !failure_) {
            failure_ = failure;
            outcomes_.clear();
            removals_.clear();
            room_.notify_all();
        }
        if (failure_) return;
    }
}

}  // namespace metahost::index
