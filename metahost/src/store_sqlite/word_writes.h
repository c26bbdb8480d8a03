// The writes to the word index that a batch gathers, made at its end in the
// order of their rows: the word index keeps the words it is given in memory
// while their rows rise and writes out what it holds when a row does not, so
// a batch in row order writes its words out once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace metahost::index {

// A text's row in the word index: its file and its place, below 2^kSeqBits.
inline constexpr int64_t kSeqBits = 20;
inline int64_t word_row(int64_t file, int64_t seq) { return (file << kSeqBits) | seq; }

class WordWrites {
public:
    struct Write {
        int64_t row;
        bool removed;           // the text's words are taken out (a contentless index needs the old text)
        std::string_view text;  // held by the caller, or by this for a removal
    };

    // `text` must outlive the writes.
    void add(int64_t row, std::string_view text) { writes_.push_back({row, false, text}); }
    void remove(int64_t row, std::string text) {
        held_.push_back(std::move(text));
        writes_.push_back({row, true, held_.back()});
    }

    // Calls `write` for each, rows rising, a row's removal before its addition.
    template <typename F>
    void in_row_order(F&& write) {
        std::sort(writes_.begin(), writes_.end(), [](const Write& a, const Write& b) {
            return a.row != b.row ? a.row < b.row : a.removed > b.removed;
        });
        for (const Write& w : writes_) write(w);
    }

private:
    std::vector<Write> writes_;
    std::deque<std::string> held_;  // stable: the writes point into it
};

}  // namespace metahost::index
