// Building blocks for ILBM pictures written byte by byte, shared by the tests,
// the sample generator and the benchmarks: big-endian numbers, chunks that
// claim any size, a bitmap header and FORM containers.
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

inline void append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

inline Bytes u16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

inline Bytes u32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

inline Bytes id(const char (&name)[5]) { return Bytes(name, name + 4); }

// A chunk header claiming `size` bytes, and the data that really follows.
inline Bytes chunk(const char (&name)[5], uint32_t size, const Bytes& data = {}) {
    return cat({id(name), u32(size), data});
}
// A chunk whose size is its data's, with the pad byte after odd data.
inline Bytes chunk(const char (&name)[5], const Bytes& data) {
    Bytes out = chunk(name, static_cast<uint32_t>(data.size()), data);
    if (data.size() % 2 != 0) out.push_back(0);
    return out;
}

// "FORM", a size of 0 (not used by the reader), "ILBM".
inline const Bytes kForm = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};

// A whole FORM ILBM around `chunks`, with its true size.
inline Bytes form(const Bytes& chunks) {
    return cat({id("FORM"), u32(static_cast<uint32_t>(4 + chunks.size())), id("ILBM"), chunks});
}

// "FORM", its size, "ILBM", the chunks, then the header of a "BODY" of
// `body` bytes, which the caller appends (with its pad byte when odd).
inline Bytes form_head(const Bytes& chunks, uint32_t body) {
    return cat({id("FORM"), u32(static_cast<uint32_t>(4 + chunks.size() + 8 + body + body % 2)), id("ILBM"),
                chunks, id("BODY"), u32(body)});
}

struct BitmapHeader {
    uint32_t width = 0, height = 0;
    uint8_t planes = 4, masking = 0, compression = 0;
    uint8_t aspectX = 10, aspectY = 11;
    uint32_t pageWidth = 320, pageHeight = 200;
};

// The 20 data bytes of a "BMHD" chunk.
inline Bytes bitmap_header(const BitmapHeader& h) {
    return cat({u16(h.width), u16(h.height), u16(0), u16(0) /* x, y */,
                {h.planes, h.masking, h.compression, 0 /* pad */},
                u16(0) /* transparent colour */, {h.aspectX, h.aspectY}, u16(h.pageWidth), u16(h.pageHeight)});
}
inline Bytes bmhd_data(uint32_t w, uint32_t h) { return bitmap_header({w, h}); }

}  // namespace ilbmbytes
