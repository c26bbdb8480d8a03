// The sizes a query names for `size`: a number of bytes, or a number with a
// unit, taken exactly (no rounding through a double).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace metahost::index {

// A size between whole bytes has a floor below it and a ceiling above it;
// a whole size is both. Sizes beyond 64 bits are held at the limits, which
// no file reaches.
struct SizeValue {
    int64_t floor = 0;
    int64_t ceiling = 0;
    bool operator==(const SizeValue&) const = default;
};

// -?[0-9]+(\.[0-9]+)? followed by nothing (bytes) or one unit: B (bytes);
// k or K, M, G, T, each with or without a B, for powers of 1,000; KiB, MiB,
// GiB, TiB for powers of 1,024. Case matters apart from k and K. Nothing for
// other text.
std::optional<SizeValue> parse_size_value(std::string_view text);

}  // namespace metahost::index
