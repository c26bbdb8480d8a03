// A plain model of the notes line syntax and of how the importer reads a notes
// file, written from the rules rather than from the parser, for the notes fuzz
// targets to check the real code against.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notesmodel {

struct Parsed {
    int32_t result;      // 0: key and value; -1: comment or no colon
    std::string key;     // the whole key, before any cut to the key buffer
    std::string value;   // already cut to valsz - 1 bytes
    std::string buffAfter;  // the line's text (up to its terminator) after the call
};

// `text` is the line up to its terminator.
inline Parsed parse(std::string_view text, size_t valsz) {
    if (!text.empty() && text.front() == '#') return {-1, {}, {}, std::string(text)};
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {-1, {}, {}, std::string(text)};
    std::string_view value = text.substr(std::min(colon + 2, text.size()));
    value = value.substr(0, valsz - 1);
    return {0, std::string(text.substr(0, colon)), std::string(value), std::string(text)};
}

// A cut key is a leading part of the whole key that leaves room for the
// terminator and, with the importer's 32-byte buffer, is longer than every
// known key, so it can never match one.
inline bool key_fits(const std::string& stored, const std::string& whole, size_t keysz) {
    if (whole.size() < keysz) return stored == whole;
    if (stored.size() >= keysz || whole.compare(0, stored.size(), stored) != 0) return false;
    return keysz < 10 || stored.size() > 8;
}

// The pieces one read at a time takes from a file: up to and including a line
// feed, at most 1023 bytes; each piece's text ends at its first NUL byte.
inline std::vector<std::string_view> lines_as_read(std::string_view file) {
    std::vector<std::string_view> pieces;
    while (!file.empty()) {
        const size_t feed = file.substr(0, 1023).find('\n');
        const size_t n = feed == std::string_view::npos ? std::min<size_t>(1023, file.size()) : feed + 1;
        std::string_view piece = file.substr(0, n);
        pieces.push_back(piece.substr(0, piece.find('\0')));
        file.remove_prefix(n);
    }
    return pieces;
}

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace notesmodel
