/*
 * Removes and moves stored files by walk key. Each call makes keys or key ranges from its paths,
 * takes `write_lock_`, and runs the store's own steps inside one write_transaction, answering the
 * count of files they gave.
 */
#include "index/tree_writes.h"

namespace metahost::index {

uint64_t TreeWritingStore::remove_tree(const std::string& path, RemovalGuard guard) {
    const KeyRange keys = subtree_range(path);
    std::lock_guard lock(write_lock_);
    uint64_t removed = 0;
    write_transaction([&] {
        removed = delete_files_in(keys, guard);
        // Its roots go with it, but for one recorded since the removal was decided.
        delete_roots_in(keys, guard);
    });
    return removed;
}

uint64_t TreeWritingStore::remove_entries(const std::string& dir, const std::vector<std::string>& names,
                                          RemovalGuard guard) {
    // The root "/" already ends in a slash; adding another would give "//name".
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const std::string& name : names) keys.push_back(walk_key(prefix + name));
    std::lock_guard lock(write_lock_);
    uint64_t removed = 0;
    write_transaction([&] { removed = delete_files_at(keys, guard); });
    return removed;
}

uint64_t TreeWritingStore::move_tree(const std::string& from, const std::string& to,
                                     const std::optional<FileStamp>& file_stamp) {
    // Refused before the lock and the transaction, so nothing at the target is cleared for a move
    // that cannot be made.
    if (!movable(from, to)) return 0;
    const std::string from_key = walk_key(from), to_key = walk_key(to);
    std::lock_guard lock(write_lock_);
    uint64_t moved = 0;
    write_transaction([&] {
        // What was stored at the target is replaced, whenever it was stored.
        delete_files_in(subtree_range(to), {});
        // Only after the target is cleared: done the other way round, the deletion would take the
        // files just moved there.
        moved = rebase_keys(from_key, tree_range(from), to_key);
        take_new_name(to, file_stamp);
    });
    return moved;
}

}  // namespace metahost::index
