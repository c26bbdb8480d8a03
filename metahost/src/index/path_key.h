// The index orders paths as the walk meets them: each path is kept as its
// "walk key", the path with every '/' turned into a zero byte, which no name
// holds. Compared bytewise, walk keys sort a directory's entries by name and
// every tree's files together, so a directory's tree is one key range.
#pragma once

#include <string>
#include <string_view>

namespace metahost::index {

inline std::string walk_key(std::string_view path) {
    std::string key(path);
    for (char& c : key) {
        if (c == '/') c = '\0';
    }
    return key;
}

inline std::string path_of_key(std::string_view key) {
    std::string path(key);
    for (char& c : path) {
        if (c == '\0') c = '/';
    }
    return path;
}

// The half-open key range [low, high) of everything under directory `dir`
// (not `dir` itself).
struct KeyRange {
    std::string low;
    std::string high;
};
inline KeyRange tree_range(std::string_view dir) {
    std::string low = walk_key(dir);
    if (low.empty() || low.back() != '\0') low += '\0';
    std::string high = low;
    high.back() = '\1';
    return {low, high};
}

// The half-open key range of `path` itself and everything under it: one
// range, so that a scan of it needs no sorting and no second lookup.
inline KeyRange subtree_range(std::string_view path) {
    return {walk_key(path), tree_range(path).high};
}

// Whether a tree at `from` can move to `to`: not onto itself, not into
// itself, nor onto a directory above it.
inline bool movable(std::string_view from, std::string_view to) {
    const std::string from_key = walk_key(from), to_key = walk_key(to);
    return from_key != to_key && !to_key.starts_with(tree_range(from).low) &&
           !from_key.starts_with(tree_range(to).low);
}

}  // namespace metahost::index
