/*
 * Gathers file changes until they are due, while removals, renames and re-scans queue up in the
 * order they came. A waiting file is either in now_ or in quiet_, not both, and by_deadline_
 * mirrors quiet_ as (deadline, path) pairs, so the two must change together. A removal, rename or
 * re-scan first drops or rebases the waiting paths it affects; the imports that take() hands out
 * therefore already carry the names those changes lead to.
 */
#include "watch/pending_changes.h"

#include <iterator>
#include <utility>

namespace metahost::watch {

namespace {

// Demands a slash after the prefix, so /a/bc is not under /a/b.
bool at_or_under(const std::string& path, const std::string& dir) {
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

// `path` must be at or under `from`: /a/x/f, from /a/x to /b, becomes /b/f.
std::string rebase(const std::string& path, const std::string& from, const std::string& to) {
    return to + path.substr(from.size());
}

const std::string& key_of(const std::string& key) { return key; }
template <typename Value>
const std::string& key_of(const std::pair<const std::string, Value>& entry) {
    return entry.first;
}

// The keys of a path-ordered container at `dir` and below: `dir` itself,
// then the contiguous run of keys that begin with "dir/".
template <typename Container>
std::vector<std::string> keys_under(const Container& c, const std::string& dir) {
    // Copied out, since the callers erase from the container while they go through the keys.
    std::vector<std::string> keys;
    if (c.find(dir) != c.end()) keys.push_back(dir);
    // Starting at "dir/" passes over siblings such as "dir-old" and "dir.txt", which sort between
    // "dir" and "dir/".
    for (auto it = c.lower_bound(dir + '/'); it != c.end() && at_or_under(key_of(*it), dir); ++it) {
        keys.push_back(key_of(*it));
    }
    return keys;
}

}  // namespace

void PendingChanges::closed(const std::string& path) {
    if (const auto it = quiet_.find(path); it != quiet_.end()) {
        by_deadline_.erase({it->second, path});
        quiet_.erase(it);
    }
    now_.insert(path);
}

void PendingChanges::touched(const std::string& path, Clock::time_point now) {
    if (now_.count(path) != 0) return;  // imported at once anyway
    const Clock::time_point due = now + settle_;
    const auto [it, fresh] = quiet_.try_emplace(path, due);
    if (!fresh) {
        // The old pair is found by its old deadline, so it goes before that is overwritten.
        by_deadline_.erase({it->second, path});
        it->second = due;
    }
    by_deadline_.emplace(due, path);
}

void carry_paths(std::set<std::string>& paths, const std::string& from, const std::string* to) {
    for (const std::string& path : keys_under(paths, from)) {
        paths.erase(path);
        if (to != nullptr) paths.insert(rebase(path, from, *to));
    }
}

void PendingChanges::carry(const std::string& from, const std::string* to) {
    carry_paths(now_, from, to);
    for (const std::string& path : keys_under(quiet_, from)) {
        const Clock::time_point due = quiet_.at(path);
        quiet_.erase(path);
        by_deadline_.erase({due, path});
        if (to != nullptr) {
            const std::string moved = rebase(path, from, *to);
            // The file keeps its deadline: a rename does not restart its settle time.
            quiet_[moved] = due;
            by_deadline_.emplace(due, moved);
        }
    }
}

void PendingChanges::removed(const std::string& path) {
    carry(path, nullptr);
    changes_.push_back({Change::Kind::Removed, path, {}, {}});
}

void PendingChanges::moved(const std::string& from, const std::string& to) {
    // What waited at the destination was replaced by the renamed entry.
    carry(to, nullptr);
    carry(from, &to);
    changes_.push_back({Change::Kind::Moved, to, from, {}});
}

void PendingChanges::rescan(const std::string& root, const std::string& reason) {
    // The re-scan imports what changed under the root; what waits there is
    // part of it.
    carry(root, nullptr);
    changes_.push_back({Change::Kind::Rescan, root, {}, reason});
}

std::optional<Clock::time_point> PendingChanges::deadline() const {
    if (by_deadline_.empty()) return std::nullopt;
    return by_deadline_.begin()->first;
}

DueChanges PendingChanges::take(Clock::time_point now, bool all) {
    DueChanges due;
    due.changes = std::exchange(changes_, {});
    while (!by_deadline_.empty() && (all || by_deadline_.begin()->first <= now)) {
        // A copy, since the next line erases the pair that holds the string.
        const std::string path = by_deadline_.begin()->second;
        by_deadline_.erase(by_deadline_.begin());
        quiet_.erase(path);
        now_.insert(path);
    }
    due.imports.assign(std::make_move_iterator(now_.begin()), std::make_move_iterator(now_.end()));
    now_.clear();
    return due;
}

}  // namespace metahost::watch
