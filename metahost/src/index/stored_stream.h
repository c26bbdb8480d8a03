// The stored files under a root as a stream to pull from, one at a time:
// a thread reads the store's stream into a small buffer, so memory stays
// flat however many files the root holds.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "index/index_store.h"

namespace metahost::index {

class StoredStream {
public:
    StoredStream(IndexStore& store, std::string root);
    StoredStream(const StoredStream&) = delete;
    StoredStream& operator=(const StoredStream&) = delete;
    ~StoredStream();

    // The next stored file without taking it; null at the end.
    const StoredState* peek();
    void pop();
    // What failed while reading, once the stream has ended.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    static constexpr size_t kBuffer = 512;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<StoredState> rows_;
    bool done_ = false;
    bool stop_ = false;
    std::optional<std::string> failure_;
    std::thread thread_;
};

}  // namespace metahost::index
