/*
 * Turns a query's time text into a start and a length in nanoseconds. A plain number is read by
 * seconds_value, other text by date_value; both shorten the length with each finer part given and
 * refuse times beyond kMaxSeconds, so the multiplications into nanoseconds stay within 64 bits.
 */
#include "index/time_value.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "index/number_key.h"

namespace metahost::index {

namespace {

constexpr int64_t kSecond = 1'000'000'000;
// Times as nanoseconds in 64 bits reach to 2262; a little less leaves room
// for a span's end.
constexpr int64_t kMaxSeconds = 9'000'000'000;

// `count` digits at `at` as a number; false when they are not all digits.
bool fixed_digits(std::string_view text, size_t at, size_t count, int& out) {
    // Compared by subtraction after the first test, so a large `at` cannot wrap around; an `at`
    // past the end of the text gives false, which lets callers pass offsets unchecked.
    if (count > text.size() || at > text.size() - count) return false;
    out = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// Seconds with up to nine decimals exactly; more round to the nearest
// nanosecond (halves away from zero).
std::optional<TimeSpan> seconds_value(std::string_view text) {
    if (!decimal_number(text)) return std::nullopt;
    const bool negative = text[0] == '-';
    if (negative) text.remove_prefix(1);
    const size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // Leading zeros go first, so that the ten-digit limit counts only digits that matter; for all
    // zeros find_first_not_of gives npos and min cuts it to the length.
    whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.size() > 10) return std::nullopt;
    int64_t seconds = 0;
    for (char c : whole) seconds = seconds * 10 + (c - '0');
    if (seconds > kMaxSeconds) return std::nullopt;
    int64_t ns = seconds;
    int64_t unit = kSecond;
    // Each step shifts one decimal in, with zeros for missing ones, and every decimal given makes
    // the span ten times shorter: "1700000000.25" becomes 1700000000250000000 with a length of
    // 10000000.
    for (size_t i = 0; i < 9; ++i) {
        ns = ns * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
        if (i < fraction.size()) unit /= 10;
    }
    if (fraction.size() > 9 && fraction[9] >= '5') ++ns;
    return TimeSpan{negative ? -ns : ns, unit};
}

std::optional<TimeSpan> date_value(std::string_view text) {
    std::tm tm{};
    int year = 0, month = 0, day = 0;
    // The order of the tests matters: the length is known to be at least 10 before `text[4]` and
    // `text[7]` are read.
    if (!fixed_digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !fixed_digits(text, 5, 2, month) ||
        text[7] != '-' || !fixed_digits(text, 8, 2, day)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    int64_t length = 86'400 * kSecond;
    size_t at = 10;
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
        if (!fixed_digits(text, at + 1, 2, hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !fixed_digits(text, at + 4, 2, minute)) {
            return std::nullopt;
        }
        at += 6;
        length = 60 * kSecond;
        if (at < text.size() && text[at] == ':') {
            if (!fixed_digits(text, at + 1, 2, second)) return std::nullopt;
            at += 3;
            length = kSecond;
        }
        if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    }
    int64_t offset = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh = 0, om = 0;
        if (!fixed_digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !fixed_digits(text, at + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // "+02:00" gives 7200, taken off below: 12:30+02:00 is 10:30 UTC.
        offset = (text[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
        at += 6;
    }
    if (at != text.size()) return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC and puts them into range in place, so a day the month lacks
    // comes back changed: 2024-02-30 becomes 1 March.
    const time_t t = ::timegm(&tm);
    if (tm.tm_mday != day) return std::nullopt;  // 2024-02-30 and the like
    const int64_t seconds = static_cast<int64_t>(t) - offset;
    if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return std::nullopt;
    return TimeSpan{seconds * kSecond, length};
}

}  // namespace

std::optional<TimeSpan> parse_time_value(std::string_view text) {
    if (auto s = seconds_value(text)) return s;
    return date_value(text);
}

}  // namespace metahost::index
