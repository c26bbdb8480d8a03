// Building blocks for ILBM test files written byte by byte: big-endian numbers,
// chunks that claim any size, and a bitmap header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ilbmbytes {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes u32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// A chunk header claiming `size` bytes, and the data that really follows.
inline Bytes chunk(const char (&name)[5], uint32_t size, const Bytes& data = {}) {
    return cat({Bytes(name, name + 4), u32(size), data});
}
// A chunk whose size is its data's, with the pad byte after odd data.
inline Bytes chunk(const char (&name)[5], const Bytes& data) {
    Bytes out = chunk(name, static_cast<uint32_t>(data.size()), data);
    if (data.size() % 2 != 0) out.push_back(0);
    return out;
}

// "FORM", a size of 0 (not used by the reader), "ILBM".
inline const Bytes kForm = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};

// The 20 data bytes of a "BMHD" chunk.
inline Bytes bmhd_data(uint32_t w, uint32_t h) {
    return {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), static_cast<uint8_t>(h >> 8),
            static_cast<uint8_t>(h),
            0, 0, 0, 0,               // x, y
            4, 0, 0, 0,               // planes, masking, compression, pad
            0, 0, 10, 11,             // transparent colour, aspect
            0x01, 0x40, 0x00, 0xC8};  // page 320 x 200
}

}  // namespace ilbmbytes
