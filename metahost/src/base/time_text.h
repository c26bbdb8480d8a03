// Times as people and scripts read them (ISO 8601 in UTC), and now.
#pragma once

#include <cstdint>
#include <string>

namespace metahost {

// `ns` nanoseconds since the epoch as 2026-12-26T03:20:38.123456789Z: always
// nine digits of fraction, so that the texts of two times sort as the times.
// Times before the epoch count back from it (1969-12-31T23:59:59.999999999Z);
// nanoseconds in 64 bits reach the years 1677 to 2262, four digits each.
std::string utc_time_text(int64_t ns);
// The same appended to `out` (no string of its own: the import writes one a file).
void append_utc_time_text(int64_t ns, std::string& out);

// Now, in nanoseconds since the epoch.
int64_t now_ns();

}  // namespace metahost
