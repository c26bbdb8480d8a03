// Deadlines ahead on the steady clock, for any number of seconds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/deadline.h"

namespace metahost {
namespace {

TEST(Deadline, IsAheadByTheSecondsOrNeverReached) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(deadline_after(now, 1.5), now + std::chrono::milliseconds(1500));
    EXPECT_EQ(deadline_after(now, 0), now);
    EXPECT_EQ(deadline_after(now, -3), now) << "never behind";
    // A year of seconds fits; 1e10 s is beyond the nanosecond clock's
    // reach from now, and once overflowed into the past.
    EXPECT_EQ(deadline_after(now, 365.0 * 24 * 3600) - now, std::chrono::hours(365 * 24));
    for (const double beyond : {1e10, 1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
        SCOPED_TRACE(beyond);
        EXPECT_EQ(deadline_after(now, beyond), Clock::time_point::max());
    }
    EXPECT_EQ(deadline_after(Clock::time_point::max() - std::chrono::seconds(1), 5), Clock::time_point::max());
}

}  // namespace
}  // namespace metahost
