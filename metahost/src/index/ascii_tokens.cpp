/*
 * Cuts text into lower-case words and searches for one run of words inside another. has_tokens
 * splits both of its arguments with ascii_tokens, so text and query follow the same rules.
 */
#include "index/ascii_tokens.h"

namespace metahost::index {

namespace {

bool ascii_word_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// Folds only A to Z; bytes of accented letters pass unchanged, so "É" and "é" stay different.
char lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

}  // namespace

// "Public.JPEG-2000" gives "public", "jpeg" and "2000"; text without word characters gives an
// empty list.
std::vector<std::string> ascii_tokens(std::string_view text) {
    std::vector<std::string> out;
    size_t at = 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    while (at < text.size()) {
        while (at < text.size() && !ascii_word_char(byte(at))) ++at;
        std::string token;
        while (at < text.size() && ascii_word_char(byte(at))) token += lower(byte(at++));
        if (!token.empty()) out.push_back(std::move(token));
    }
    return out;
}

bool has_tokens(std::string_view text_chars, std::string_view words_chars, bool prefix) {
    const auto text = ascii_tokens(text_chars);
    const auto words = ascii_tokens(words_chars);
    if (words.empty()) return false;
    // Written as a sum because text.size() - words.size() would wrap around when there are more
    // words than text tokens.
    for (size_t at = 0; at + words.size() <= text.size(); ++at) {
        size_t i = 0;
        // Only the last word may match as a prefix: "public jp" finds "public.jpeg", but "pub
        // jpeg" does not.
        while (i < words.size() && (text[at + i] == words[i] ||
                                    (prefix && i + 1 == words.size() && text[at + i].starts_with(words[i])))) {
            ++i;
        }
        if (i == words.size()) return true;
    }
    return false;
}

}  // namespace metahost::index
