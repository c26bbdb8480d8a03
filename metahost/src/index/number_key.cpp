// A key is a sign byte, then for a number other than zero its decimal
// exponent (four bytes, big-endian, biased) and its digits from the first
// that is not 0 to the last that is not 0, one byte each. A negative
// number's exponent and digits are complemented and end in a byte above
// every digit, so that of two negatives the larger magnitude sorts first.
#include "index/number_key.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace metahost::index {

namespace {

constexpr char kNegative = 0x01, kZero = 0x02, kPositive = 0x03;
constexpr char kNegativeEnd = 0x0a;

// `digits` holds the significant digits (none leading or trailing 0, at
// least one); the number is 0.DIGITS times ten to the `exponent`.
std::string encode(bool negative, std::string_view digits, int64_t exponent) {
    std::string key(1, negative ? kNegative : kPositive);
    const auto biased = static_cast<uint32_t>(exponent + (int64_t{1} << 31));
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>(biased >> shift);
        key += static_cast<char>(negative ? ~byte : byte);
    }
    for (char d : digits) key += static_cast<char>(negative ? '9' - d : d - '0');
    if (negative) key += kNegativeEnd;
    return key;
}

// The number of digits in `text` from `at` on, up to the first other byte.
size_t digit_run(std::string_view text, size_t at) {
    size_t n = 0;
    while (at + n < text.size() && text[at + n] >= '0' && text[at + n] <= '9') ++n;
    return n;
}

}  // namespace

bool decimal_number(std::string_view text) {
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t whole = digit_run(text, at);
    if (whole == 0) return false;
    at += whole;
    if (at < text.size()) {
        if (text[at] != '.') return false;
        const size_t fraction = digit_run(text, at + 1);
        if (fraction == 0 || at + 1 + fraction != text.size()) return false;
    }
    return true;
}

std::optional<std::string> number_key(std::string_view text) {
    if (!decimal_number(text)) return std::nullopt;
    const bool negative = text[0] == '-';
    if (negative) text.remove_prefix(1);
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string digits(whole);
    if (dot != std::string_view::npos) digits += text.substr(dot + 1);
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return std::string(1, kZero);
    const size_t last = digits.find_last_not_of('0');
    const auto exponent = static_cast<int64_t>(whole.size()) - static_cast<int64_t>(first);
    if (exponent >= (int64_t{1} << 31) || exponent < -(int64_t{1} << 31)) return std::nullopt;
    return encode(negative, std::string_view(digits).substr(first, last + 1 - first), exponent);
}

std::string number_key(int64_t value) { return *number_key(std::string_view(std::to_string(value))); }

std::string number_key(uint64_t value) { return *number_key(std::string_view(std::to_string(value))); }

std::optional<std::string> number_key(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value == 0) return std::string(1, kZero);
    // The shortest form, as d.ddde±x: its digits and its exponent.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    const std::string_view form(text, static_cast<size_t>(end - text));
    const size_t e = form.find('e');
    const bool negative = form[0] == '-';
    std::string digits;
    for (char c : form.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits += c;
    }
    digits.erase(digits.find_last_not_of('0') + 1);
    int exponent = 0;
    const std::string_view power = form.substr(e + (form[e + 1] == '+' ? 2 : 1));
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    return encode(negative, digits, exponent + 1);
}

}  // namespace metahost::index
