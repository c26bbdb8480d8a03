#include "index/tree_merge.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "index/path_key.h"

namespace metahost::index {

namespace {

constexpr size_t kFilesPerStatement = 10'000;

// Whether walk key `key` is `dir_key` or lies under it.
bool within(const std::string& key, const std::string& dir_key) {
    if (key.size() < dir_key.size() || key.compare(0, dir_key.size(), dir_key) != 0) return false;
    return key.size() == dir_key.size() || dir_key.empty() || dir_key.back() == '\0' || key[dir_key.size()] == '\0';
}

}  // namespace

std::vector<std::string> disjoint_roots(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    for (size_t i = 0; i < roots.size(); ++i) {
        const std::string key = walk_key(roots[i]);
        bool inside = false;
        for (size_t j = 0; j < roots.size() && !inside; ++j) {
            if (j == i) continue;
            const std::string other = walk_key(roots[j]);
            // Of equal roots the first stays.
            inside = within(key, other) && (key != other || j < i);
        }
        if (!inside) out.push_back(roots[i]);
    }
    return out;
}

TreeMerge::TreeMerge(IndexStore& store, IndexWriter& writer, const ImporterIdentities& identities,
                     std::vector<std::string> roots, KeptHook kept)
    : store_(store), writer_(writer), identities_(identities), roots_(std::move(roots)), kept_(std::move(kept)) {
    for (const auto& r : roots_) root_keys_.push_back(walk_key(r));
}

bool TreeMerge::admit(const WalkEntry& entry, FileStamp& stamp) {
    const std::string key = walk_key(entry.path);
    if (entry.unseen) {
        keep(key, entry.path, entry.detail);
        return false;
    }
    struct stat st{};
    // A file is read through links; what cannot be read is looked at itself.
    const int rc = entry.file ? ::stat(entry.path.c_str(), &st) : ::lstat(entry.path.c_str(), &st);
    const int error = rc == 0 ? 0 : errno;
    if (error == ENOENT) return false;  // gone since the walk met it: as if never met
    if (error != 0 && !entry.file) {
        keep(key, entry.path, std::strerror(error));
        return false;
    }
    stamp = error == 0 ? stamp_of(st) : FileStamp{};
    if (!enter_root_of(key)) return true;
    drain_before(&key);
    const StoredStream::Row* stored = stream_->peek();
    if (stored == nullptr || stored->key != key) {
        last_walked_ = key;
        ++counts_.fresh;
        return true;
    }
    if (unchanged(stored->state, stamp, identities_)) {
        last_walked_ = key;
        stream_->pop();
        ++counts_.unchanged;
        return false;
    }
    if (error != 0) {
        keep(key, entry.path, std::strerror(error));
        return false;
    }
    last_walked_ = key;
    stream_->pop();
    ++counts_.changed;
    return true;
}

void TreeMerge::keep(const std::string& key, const std::string& path, const std::string& reason) {
    uint64_t n = 0;
    if (enter_root_of(key)) {
        drain_before(&key);
        while (const StoredStream::Row* s = stream_->peek()) {
            if (!within(s->key, key)) break;
            stream_->pop();
            ++n;
        }
        // Walked, for what is gone around it: no tree above it goes whole.
        last_walked_ = key;
    }
    counts_.kept += n;
    ++counts_.unseen;
    if (kept_) kept_(path, reason, n);
}

void TreeMerge::finish() {
    while (root_ < roots_.size()) {
        if (!stream_) stream_ = std::make_unique<StoredStream>(store_, roots_[root_]);
        end_root();
        ++root_;
    }
}

// Moves on to the root that holds `key`; the roots passed by are finished.
bool TreeMerge::enter_root_of(const std::string& key) {
    while (root_ < roots_.size() && !within(key, root_keys_[root_])) {
        if (!stream_) stream_ = std::make_unique<StoredStream>(store_, roots_[root_]);
        end_root();
        ++root_;
    }
    if (root_ == roots_.size()) return false;
    if (!stream_) stream_ = std::make_unique<StoredStream>(store_, roots_[root_]);
    return true;
}

void TreeMerge::end_root() {
    drain_before(nullptr);
    flush_files();
    if (stream_->failure() && !failure_) failure_ = *stream_->failure();
    stream_.reset();
    last_walked_.reset();
}

void TreeMerge::drain_before(const std::string* next) {
    while (const StoredStream::Row* s = stream_->peek()) {
        if (next != nullptr && s->key >= *next) return;
        const std::string key = s->key;
        gone(key, next);
    }
}

// The stored file `key` was not walked: nothing walked lies between the last
// file walked and `next`. The highest directory above it (within the root)
// that holds neither has no file left: its whole tree goes. Else the file
// goes alone.
void TreeMerge::gone(const std::string& key, const std::string* next) {
    const std::string& root = root_keys_[root_];
    size_t end = root.size();
    while (end < key.size()) {
        const std::string dir = key.substr(0, end);
        const bool holds_last = last_walked_ && within(*last_walked_, dir);
        const bool holds_next = next != nullptr && within(*next, dir);
        if (!holds_last && !holds_next) {
            flush_files();
            writer_.remove_tree(path_of_key(dir));
            while (const StoredStream::Row* s = stream_->peek()) {
                if (!within(s->key, dir)) break;
                stream_->pop();
            }
            return;
        }
        end = key.find('\0', end + 1);
        if (end == std::string::npos) break;
    }
    const size_t slash = key.find_last_of('\0');
    const std::string dir = path_of_key(key.substr(0, slash == std::string::npos ? 0 : slash));
    if (dir != files_dir_ || files_.size() >= kFilesPerStatement) {
        flush_files();
        files_dir_ = dir;
    }
    files_.push_back(path_of_key(key.substr(slash == std::string::npos ? 0 : slash + 1)));
    stream_->pop();
}

void TreeMerge::flush_files() {
    if (files_.empty()) return;
    writer_.remove_files(files_dir_.empty() ? "/" : files_dir_, std::move(files_));
    files_.clear();
}

}  // namespace metahost::index
