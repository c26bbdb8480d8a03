// The one writer of an index run: import threads and the walk hand it their
// outcomes and removals, and its thread stores them in large transactions.
// The first failure (a full disk, say) is kept; everything after it is
// dropped, and the run asks failed() to stop handing over files.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "index/index_store.h"

namespace metahost::index {

class IndexWriter {
public:
    // `guard`: what the removals keep (see RemovalGuard); `batch`: outcomes
    // per transaction at most.
    explicit IndexWriter(IndexStore& store, RemovalGuard guard = {}, size_t batch = 4096);
    IndexWriter(const IndexWriter&) = delete;
    IndexWriter& operator=(const IndexWriter&) = delete;
    ~IndexWriter();

    // Any thread. Waits while many outcomes wait to be stored.
    void store(Outcome outcome);
    void remove_tree(std::string path);
    void remove_files(std::string dir, std::vector<std::string> names);

    // Stores what waits and stops the thread; the first failure, if any.
    std::optional<std::string> finish();
    bool failed() const;
    uint64_t removed() const;

private:
    struct Tree {
        std::string path;
    };
    struct Files {
        std::string dir;
        std::vector<std::string> names;
    };
    using Removal = std::variant<Tree, Files>;

    void run();

    IndexStore& store_;
    const RemovalGuard guard_;
    const size_t batch_;
    mutable std::mutex lock_;
    std::condition_variable work_;   // something to store, or the end
    std::condition_variable room_;   // the queue has room again
    std::vector<Outcome> outcomes_;
    std::vector<Outcome> stored_;  // a batch the writer is done with, to be freed
    std::vector<Removal> removals_;
    bool ending_ = false;
    std::optional<std::string> failure_;
    uint64_t removed_ = 0;
    std::thread thread_;
};

}  // namespace metahost::index
