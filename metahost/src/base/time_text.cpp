#include "base/time_text.h"

#include <chrono>

namespace metahost {

namespace {

// `value` as `width` digits at `at` (the import writes one time a file: no
// formatting machinery for it).
void put_digits(char* at, int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

void append_utc_time_text(int64_t ns, std::string& out) {
    using namespace std::chrono;
    // The day and the time in it by integer division, floored: the day as
    // nanoseconds would overflow for times near the ends of the range.
    constexpr int64_t kDay = int64_t{86400} * 1'000'000'000;
    int64_t day_count = ns / kDay;
    int64_t in_day = ns % kDay;
    if (in_day < 0) {
        in_day += kDay;
        --day_count;
    }
    const year_month_day date{sys_days{days(day_count)}};
    const hh_mm_ss<nanoseconds> time{nanoseconds(in_day)};
    const size_t at = out.size();
    out += "0000-00-00T00:00:00.000000000Z";
    char* text = out.data() + at;
    put_digits(text, static_cast<int>(date.year()), 4);
    put_digits(text + 5, static_cast<unsigned>(date.month()), 2);
    put_digits(text + 8, static_cast<unsigned>(date.day()), 2);
    put_digits(text + 11, time.hours().count(), 2);
    put_digits(text + 14, time.minutes().count(), 2);
    put_digits(text + 17, time.seconds().count(), 2);
    put_digits(text + 20, time.subseconds().count(), 9);
}

std::string utc_time_text(int64_t ns) {
    std::string out;
    append_utc_time_text(ns, out);
    return out;
}

int64_t now_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace metahost
