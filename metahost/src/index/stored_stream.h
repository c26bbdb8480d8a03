// The stored files under a root as a stream to pull from, one at a time:
// a thread reads the store's stream and hands the rows over in batches (with
// their walk keys), so memory stays flat however many files the root holds
// and the threads wake each other once a batch, not once a row.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "index/index_store.h"

namespace metahost::index {

class StoredStream {
public:
    struct Row {
        StoredState state;
        std::string key;  // walk key of state.path
    };

    StoredStream(IndexStore& store, std::string root);
    StoredStream(const StoredStream&) = delete;
    StoredStream& operator=(const StoredStream&) = delete;
    ~StoredStream();

    // The next stored file without taking it; null at the end.
    const Row* peek();
    void pop() { ++next_; }
    // What failed while reading, once the stream has ended.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    static constexpr size_t kBatch = 256;

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Row> ready_;  // a batch handed over, not yet taken
    bool done_ = false;
    bool stop_ = false;
    std::optional<std::string> failure_;
    std::vector<Row> current_;  // the batch being read, the reader's own
    size_t next_ = 0;
    std::thread thread_;
};

}  // namespace metahost::index
