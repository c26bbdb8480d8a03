// Numbers as keys that sort as the numbers do, compared bytewise: the index
// stores every number as one, so that a comparison is exact whatever the
// number's size (64-bit integers, and decimals of any length beyond).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace metahost::index {

// True for text that is wholly -?[0-9]+(\.[0-9]+)?: the decimals that have
// a key.
bool decimal_number(std::string_view text);

// The key of a decimal text, -?[0-9]+(\.[0-9]+)?, exactly; nothing for any
// other text (and for one of more than two billion digits).
std::optional<std::string> number_key(std::string_view decimal);
std::string number_key(int64_t value);
std::string number_key(uint64_t value);
// A double as the shortest decimal that reads back as it (as JSON writes
// it); nothing for an infinity or a NaN.
std::optional<std::string> number_key(double value);

}  // namespace metahost::index
