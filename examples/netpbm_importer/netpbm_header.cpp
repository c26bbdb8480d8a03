#include "netpbm_header.h"

namespace {

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and comments from `pos`; false when nothing follows.
bool skip_separators(const uint8_t* bytes, size_t length, size_t& pos) {
    while (pos < length) {
        if (is_space(bytes[pos])) {
            ++pos;
        } else if (bytes[pos] == '#') {
            while (pos < length && bytes[pos] != '\n') ++pos;
        } else {
            return true;
        }
    }
    return false;
}

// A decimal number of at least one digit, at most INT32_MAX.
bool read_number(const uint8_t* bytes, size_t length, size_t& pos, uint32_t& out) {
    if (!skip_separators(bytes, length, pos)) return false;
    uint64_t value = 0;
    const size_t start = pos;
    while (pos < length && bytes[pos] >= '0' && bytes[pos] <= '9') {
        value = value * 10 + (bytes[pos] - '0');
        if (value > INT32_MAX) return false;
        ++pos;
    }
    if (pos == start) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

bool read_netpbm_size(const uint8_t* bytes, size_t length, NetpbmSize& out) {
    if (length < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6') return false;
    size_t pos = 2;
    // The magic number must stand on its own: "P6x" is no header.
    if (pos < length && !is_space(bytes[pos]) && bytes[pos] != '#') return false;
    NetpbmSize size{};
    if (!read_number(bytes, length, pos, size.width) || !read_number(bytes, length, pos, size.height)) return false;
    if (size.width == 0 || size.height == 0) return false;
    out = size;
    return true;
}
