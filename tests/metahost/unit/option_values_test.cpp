// The numeric options, read strictly.
#include <gtest/gtest.h>

#include "base/option_values.h"

namespace metahost {
namespace {

// Checks that option texts become numbers only when the whole text is a number in range, and that
// a refusal explains itself. Timeouts beyond the longest are cut down to it, while the other
// numeric options refuse what is out of range. The plugin directory check returns its problem as
// text, empty when there is none.
TEST(OptionValues, Timeout) {
    struct Row {
        const char* text;
        std::optional<double> seconds;
        const char* why = "";
    };
    // 9.3e9 seconds is 9.3e18 nanoseconds, past the 9.22e18 or so that a signed 64-bit count
    // holds. 1e-400 is too small for a double and becomes 0, and -0 equals 0, so neither is
    // refused.
    const Row rows[] = {
        {"0", 0.0},
        {"1.5", 1.5},
        {"-0", 0.0},
        {"1e300", kLongestTimeout},  // would overflow the clock's nanoseconds
        {"inf", kLongestTimeout},
        {"9.3e9", kLongestTimeout},
        {"1e-400", 0.0},
        {"-1", std::nullopt, "-1 is negative: give the seconds, or 0 for no deadline"},
        {"-inf", std::nullopt, "-inf is negative: give the seconds, or 0 for no deadline"},
        {"nan", std::nullopt, "nan is not a number of seconds"},
        {"", std::nullopt, " is not a number of seconds"},
        {" 5", std::nullopt, " 5 is not a number of seconds"},
        {"5s", std::nullopt, "5s is not a number of seconds"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string why;
        EXPECT_EQ(timeout_value(row.text, why), row.seconds);
        EXPECT_EQ(why, row.why);
    }
}

TEST(OptionValues, Jobs) {
    struct Row {
        const char* text;
        std::optional<size_t> jobs;
    };
    // Both ends, 1 and 4096, are accepted; the last text is too long for 64 bits and must be
    // refused, not wrapped.
    for (const Row& row : {Row{"1", 1}, Row{"4096", 4096}, Row{"0", std::nullopt}, Row{"4097", std::nullopt},
                           Row{"abc", std::nullopt}, Row{"-1", std::nullopt}, Row{"2x", std::nullopt},
                           Row{"", std::nullopt}, Row{"99999999999999999999999", std::nullopt}}) {
        SCOPED_TRACE(row.text);
        std::string why;
        EXPECT_EQ(jobs_value(row.text, why), row.jobs);
        EXPECT_EQ(why.empty(), row.jobs.has_value());
    }
}

TEST(OptionValues, WholeNumbersAndSecondsSayWhatIsAccepted) {
    // Shared by all calls here, so each refusal must replace the previous text, not add to it.
    std::string why;
    EXPECT_EQ(whole_value("0", 0, 3'600'000, "milliseconds", why), 0u);
    EXPECT_FALSE(whole_value("0", 1, UINT64_MAX, "files", why));
    EXPECT_EQ(why, "0 is not a number of files from 1 up") << "no 20-digit bound";
    EXPECT_FALSE(whole_value("99999", 1, 4096, "threads", why));
    EXPECT_EQ(why, "99999 is not a number of threads from 1 to 4096");
    EXPECT_EQ(seconds_value("3600", 3600, why), 3600.0);
    EXPECT_FALSE(seconds_value("3601", 3600, why));
    EXPECT_EQ(why, "3601 is not a number of seconds from 0 to 3600");
    EXPECT_FALSE(seconds_value("-1", 3600, why));
}

TEST(OptionValues, PluginDirectory) {
    EXPECT_EQ(plugin_dir_problem("/"), "");
    EXPECT_EQ(plugin_dir_problem(""), "an empty name is not a directory");
    EXPECT_EQ(plugin_dir_problem("/dev/null"), "/dev/null: not a directory");
    EXPECT_EQ(plugin_dir_problem("/nonexistent-dir"), "/nonexistent-dir: No such file or directory");
}

}  // namespace
}  // namespace metahost
