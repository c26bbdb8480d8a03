// The writes that remove and move whole trees, the same in every store: which
// moves make sense, the write lock, one transaction a call, what is cleared
// at a move's target, and the walk-key ranges each step works on. A store
// derives from TreeWritingStore and gives each step in its own SQL.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "index/index_store.h"
#include "index/path_key.h"

namespace metahost::index {

class TreeWritingStore : public IndexStore {
public:
    uint64_t remove_tree(const std::string& path, RemovalGuard guard) final;
    uint64_t remove_entries(const std::string& dir, const std::vector<std::string>& names,
                            RemovalGuard guard) final;
    uint64_t move_tree(const std::string& from, const std::string& to,
                       const std::optional<FileStamp>& file_stamp) final;

protected:
    // Held by every write of the store, its batches too: one writer at a
    // time, whatever thread calls.
    std::mutex write_lock_;

    // Runs `body` as one write transaction: all of it is committed when this
    // returns, none of it when this throws. `body` may be run again (after a
    // lost connection, say): it assigns what it answers, it adds nothing up.
    virtual void write_transaction(const std::function<void()>& body) = 0;

    // The steps, each inside the transaction, on walk keys (path_key.h).
    // The files whose keys lie in `keys`, stored before `guard`'s time, go;
    // answers how many.
    virtual uint64_t delete_files_in(const KeyRange& keys, RemovalGuard guard) = 0;
    // The same of the roots that runs completed.
    virtual void delete_roots_in(const KeyRange& keys, RemovalGuard guard) = 0;
    // The files of exactly these keys, stored before `guard`'s time, go;
    // answers how many.
    virtual uint64_t delete_files_at(const std::vector<std::string>& keys, RemovalGuard guard) = 0;
    // The file at `from_key` and the files whose keys lie in `under` get
    // `to_key` in place of `from_key` at the start of their keys; answers
    // how many.
    virtual uint64_t rebase_keys(const std::string& from_key, const KeyRange& under, const std::string& to_key) = 0;
    // The file now at path `to`, when one is, takes its new name as its
    // value 0; where the rest of its stored stamp matches `stamp`, it takes
    // the stamp's change time too (a rename changes it).
    virtual void take_new_name(const std::string& to, const std::optional<FileStamp>& stamp) = 0;
};

}  // namespace metahost::index
