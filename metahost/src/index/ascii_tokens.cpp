#include "index/ascii_tokens.h"

namespace metahost::index {

namespace {

bool ascii_word_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

char lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

}  // namespace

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

}  // namespace metahost::index
