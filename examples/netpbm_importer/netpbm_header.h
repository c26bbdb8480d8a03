// The header of a Netpbm picture (P1 to P6): the magic number, then the
// width and the height as decimal numbers, separated by white space and
// comments that run from '#' to the end of the line.
#pragma once

#include <cstddef>
#include <cstdint>

struct NetpbmSize {
    uint32_t width;
    uint32_t height;
};

// True with the picture's size when `bytes` starts with a Netpbm header whose
// width and height are both at least 1 and at most INT32_MAX.
bool read_netpbm_size(const uint8_t* bytes, size_t length, NetpbmSize& out);
