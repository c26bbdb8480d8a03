/*
 * Turns the text of command-line options into numbers, or into a message about why it was refused.
 * The number readers return an empty optional and set `why` on refusal, and leave `why` alone on
 * success; the directory check returns its message directly. Seconds go through one strict parser,
 * after which each caller applies its own range.
 */
#include "base/option_values.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace metahost {

namespace {

// Seconds in `text`, or NaN when it is not a number (strtod: overflow gives
// infinity, underflow about 0).
double parse_seconds(const std::string& text) {
    // strtod skips leading white space by itself, so " 5" has to be turned away here; the
    // comparison with the end of the text refuses trailing characters, as in "5s".
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) return std::nan("");
    char* stop = nullptr;
    const double seconds = std::strtod(text.c_str(), &stop);
    return stop == text.c_str() + text.size() ? seconds : std::nan("");
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

std::optional<uint64_t> whole_value(const std::string& text, uint64_t least, uint64_t most, const char* unit,
                                    std::string& why) {
    uint64_t n = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, n);
    // from_chars accepts no sign or space for an unsigned number and reports overflow as an error;
    // a `stop` short of `end` means characters are left over, as in "8x".
    if (text.empty() || error != std::errc() || stop != end || n < least || n > most) {
        const std::string range = most == UINT64_MAX ? "from " + std::to_string(least) + " up"
                                                     : "from " + std::to_string(least) + " to " + std::to_string(most);
        why = text + " is not a number of " + unit + " " + range;
        return std::nullopt;
    }
    return n;
}

std::optional<size_t> jobs_value(const std::string& text, std::string& why) {
    return whole_value(text, 1, kMostJobs, "threads", why);
}

std::optional<double> timeout_value(const std::string& text, std::string& why) {
    const double seconds = parse_seconds(text);
    if (std::isnan(seconds)) {
        why = text + " is not a number of seconds";
        return std::nullopt;
    }
    if (seconds < 0) {
        why = text + " is negative: give the seconds, or 0 for no deadline";
        return std::nullopt;
    }
    // Infinity ends here too: "1e999" overflows in strtod, passes both checks and becomes
    // 31536000.
    return std::min(seconds, kLongestTimeout);
}

std::string seconds_text(double seconds) {
    std::ostringstream s;
    s << seconds;
    return s.str();
}

std::optional<double> seconds_value(const std::string& text, double most, std::string& why) {
    const double seconds = parse_seconds(text);
    // Too large a value is refused here, not clamped. NaN needs its own test because it compares
    // false with both bounds.
    if (std::isnan(seconds) || seconds < 0 || seconds > most) {
        why = text + " is not a number of seconds from 0 to " + number_text(most);
        return std::nullopt;
    }
    return seconds;
}

std::string plugin_dir_problem(const std::string& dir) {
    struct stat st{};
    if (dir.empty()) return "an empty name is not a directory";
    if (::stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return dir + ": not a directory";
    return "";
}

}  // namespace metahost
