#include "index/stored_stream.h"

namespace metahost::index {

StoredStream::StoredStream(IndexStore& store, std::string root)
    : thread_([this, &store, root = std::move(root)] {
          std::optional<std::string> failure;
          try {
              store.stream_under(root, [&](const StoredState& s) {
                  std::unique_lock guard(lock_);
                  changed_.wait(guard, [&] { return rows_.size() < kBuffer || stop_; });
                  if (stop_) return false;
                  rows_.push_back(s);
                  changed_.notify_all();
                  return true;
              });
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

const StoredState* StoredStream::peek() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return !rows_.empty() || done_; });
    return rows_.empty() ? nullptr : &rows_.front();
}

void StoredStream::pop() {
    std::lock_guard guard(lock_);
    rows_.pop_front();
    changed_.notify_all();
}

}  // namespace metahost::index
