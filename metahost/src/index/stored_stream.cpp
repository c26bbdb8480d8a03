/*
 * Runs the store's stream on a thread of its own and passes rows to the reader through a single
 * waiting batch. The thread fills `batch` and swaps it into `ready_` once that is empty; peek()
 * swaps `ready_` into `current_`, which is then read without the lock. So at most three batches
 * exist at once, and the destructor stops and joins the thread.
 */
#include "index/stored_stream.h"

#include "index/path_key.h"

namespace metahost::index {

StoredStream::StoredStream(IndexStore& store, std::string root)
    : thread_([this, &store, root = std::move(root)] {
          std::vector<Row> batch;
          // Hands the batch over once the reader has taken the last one.
          auto hand_over = [&] {
              std::unique_lock guard(lock_);
              changed_.wait(guard, [&] { return ready_.empty() || stop_; });
              if (stop_) return false;
              ready_.swap(batch);
              changed_.notify_all();
              batch.clear();
              return true;
          };
          std::optional<std::string> failure;
          try {
              store.stream_under(root, [&](const StoredState& s) {
                  batch.push_back({s, walk_key(s.path)});
                  return batch.size() < kBatch || hand_over();
              });
              if (!batch.empty()) hand_over();
          } catch (const std::exception& e) {
              failure = e.what();
          }
          std::lock_guard guard(lock_);
          failure_ = failure;
          done_ = true;
          changed_.notify_all();
      }) {}

StoredStream::~StoredStream() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

const StoredStream::Row* StoredStream::peek() {
    if (next_ < current_.size()) return &current_[next_];
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return !ready_.empty() || done_; });
    // Emptiness is tested before the end is believed: a last batch may still wait in `ready_` when
    // `done_` is set.
    if (ready_.empty()) return nullptr;
    current_.swap(ready_);
    ready_.clear();
    next_ = 0;
    changed_.notify_all();
    return &current_[0];
}

}  // namespace metahost::index
