/*
 * Size texts become exact byte counts through arithmetic on decimal digits. parse_size_value
 * strips the unit, keeps the rest as digits with a count of decimals, multiplies by the unit's
 * base once per power, and only then splits the result into floor and ceiling. So 1.5k gives 1500
 * for both, and 1.5 gives 1 and 2.
 */
#include "index/size_value.h"

#include <limits>
#include <string>

#include "index/number_key.h"

namespace metahost::index {

namespace {

struct Unit {
    std::string_view suffix;
    int base;   // 1000 or 1024
    int power;  // of the base
};

// The first suffix that matches wins, so longer ones stand before their own endings: with "B"
// first, "10kB" would be cut to "10k", which is no number.
constexpr Unit kUnits[] = {
    {"KiB", 1024, 1}, {"MiB", 1024, 2}, {"GiB", 1024, 3}, {"TiB", 1024, 4}, {"kB", 1000, 1}, {"KB", 1000, 1},
    {"MB", 1000, 2},  {"GB", 1000, 3},  {"TB", 1000, 4},  {"k", 1000, 1},   {"K", 1000, 1},  {"M", 1000, 2},
    {"G", 1000, 3},   {"T", 1000, 4},   {"B", 1000, 0},
};

// A decimal magnitude as its digits, the last `scale` of them after the
// point.
struct Decimal {
    std::string digits;
    size_t scale = 0;
};

// Multiplies in place from the last digit; `scale` stays, as the point does not move. "15" with
// scale 1, times 1000, leaves "00" and carry 150, which goes in front: "15000", or 1500.0.
void multiply(Decimal& d, int factor) {
    int carry = 0;
    for (size_t i = d.digits.size(); i-- > 0;) {
        const int product = (d.digits[i] - '0') * factor + carry;
        d.digits[i] = static_cast<char>('0' + product % 10);
        carry = product / 10;
    }
    for (; carry != 0; carry /= 10) d.digits.insert(d.digits.begin(), static_cast<char>('0' + carry % 10));
}

// The whole part of `d`, held at the largest int64 beyond it.
int64_t whole_part(const Decimal& d) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t out = 0;
    for (size_t i = 0; i + d.scale < d.digits.size(); ++i) {
        const int digit = d.digits[i] - '0';
        // Tested before the multiplication, which could otherwise overflow.
        if (out > (kMax - digit) / 10) return kMax;
        out = out * 10 + digit;
    }
    return out;
}

bool has_fraction(const Decimal& d) {
    return d.digits.find_first_not_of('0', d.digits.size() - d.scale) != std::string::npos;
}

}  // namespace

std::optional<SizeValue> parse_size_value(std::string_view text) {
    Unit unit{"", 1000, 0};
    for (const Unit& u : kUnits) {
        if (text.ends_with(u.suffix)) {
            unit = u;
            text.remove_suffix(u.suffix.size());
            break;
        }
    }
    if (!decimal_number(text)) return std::nullopt;
    const bool negative = text[0] == '-';
    if (negative) text.remove_prefix(1);
    const size_t dot = text.find('.');
    Decimal d{std::string(text.substr(0, dot)), 0};
    if (dot != std::string_view::npos) {
        d.digits += text.substr(dot + 1);
        d.scale = text.size() - dot - 1;
    }
    for (int i = 0; i < unit.power; ++i) multiply(d, unit.base);
    const int64_t below = whole_part(d);
    // A value held at the limit has no room for the added one.
    const int64_t above = below == std::numeric_limits<int64_t>::max() || !has_fraction(d) ? below : below + 1;
    // Negating swaps the two: -1.5 has below 1 and above 2, so its floor is -2 and its ceiling -1.
    if (negative) return SizeValue{-above, -below};
    return SizeValue{below, above};
}

}  // namespace metahost::index
