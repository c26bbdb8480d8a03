// The words of an attribute's text, as the SQLite index's full-text table
// splits them (its unicode61 tokenizer: Unicode letters and digits, case
// folded, diacritics removed), so that every store finds the same files for
// the same words. SQLite's tokenizer itself does the splitting, in this
// process, not the database server.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace metahost::index {

class TextWords {
public:
    // Throws IndexError when SQLite's tokenizer cannot be set up.
    TextWords();
    ~TextWords();
    TextWords(const TextWords&) = delete;
    TextWords& operator=(const TextWords&) = delete;

    // The words of `text` in order. A zero byte separates words.
    std::vector<std::string> split(std::string_view text) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace metahost::index
