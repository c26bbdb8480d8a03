/*
 * Parses option texts whole: a value comes back only if every character was used and the range
 * fits, otherwise nullopt with the reason in `why`.
 */
#include "option_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace metahost {

std::optional<size_t> jobs_value(const std::string& text, std::string& why) {
    size_t n = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, n);
    // from_chars takes no leading space or sign, and `stop` short of `end` rejects "8x".
    if (text.empty() || error != std::errc() || stop != end || n < 1 || n > kMostJobs) {
        why = text + " is not a number of threads from 1 to " + std::to_string(kMostJobs);
        return std::nullopt;
    }
    return n;
}

std::optional<double> timeout_value(const std::string& text, std::string& why) {
    char* stop = nullptr;
    // strtod: overflow gives infinity, clamped below; underflow gives about 0.
    const double seconds = text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0
                               ? std::nan("")
                               : std::strtod(text.c_str(), &stop);
    // `stop` is still null for empty or space-led text, which strtod would otherwise skip into.
    // "nan" parses whole, so it needs its own test: it would pass both comparisons below.
    if (stop != text.c_str() + text.size() || std::isnan(seconds)) {
        why = text + " is not a number of seconds";
        return std::nullopt;
    }
    if (seconds < 0) {
        why = text + " is negative: give the seconds, or 0 for no deadline";
        return std::nullopt;
    }
    return std::min(seconds, kLongestTimeout);
}

}  // namespace metahost
