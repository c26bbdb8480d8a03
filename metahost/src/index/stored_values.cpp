/*
 * Tells whether a text is wholly a plain decimal number: an optional minus, digits, and at most
 * one point with digits after it.
 */
#include "index/stored_values.h"

namespace metahost::index {

namespace {

size_t digits(std::string_view text, size_t at) {
    size_t n = 0;
    while (at + n < text.size() && text[at + n] >= '0' && text[at + n] <= '9') ++n;
    return n;
}

}  // namespace

bool decimal_number(std::string_view text) {
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t whole = digits(text, at);
    if (whole == 0) return false;
    at += whole;
    if (at < text.size()) {
        if (text[at] != '.') return false;
        // So "1." and "1.5x" fail: digits must follow the point and reach the end.
        const size_t fraction = digits(text, at + 1);
        if (fraction == 0 || at + 1 + fraction != text.size()) return false;
    }
    return true;
}

}  // namespace metahost::index
