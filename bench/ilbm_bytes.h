// Building blocks for ILBM pictures in memory, shared by the corpus
// generator and the micro-benchmarks: big-endian numbers, chunks with their
// pad byte, and a bitmap header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

inline void put_id(Bytes& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

inline void put_u16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void put_u32(Bytes& out, uint32_t v) {
    put_u16(out, v >> 16);
    put_u16(out, v & 0xFFFF);
}

// A whole chunk: identifier, size, data and the pad byte behind odd data.
inline void put_chunk(Bytes& out, const char* id, const Bytes& data) {
    put_id(out, id);
    put_u32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) out.push_back(0);
}

inline Bytes bitmap_header(uint32_t width, uint32_t height, uint32_t planes, uint8_t compression,
                           uint8_t masking = 0) {
    Bytes b;
    put_u16(b, width);
    put_u16(b, height);
    put_u16(b, 0);  // position
    put_u16(b, 0);
    b.push_back(static_cast<uint8_t>(planes));
    b.push_back(masking);
    b.push_back(compression);
    b.push_back(0);
    put_u16(b, 0);                        // transparent colour
    b.push_back(width >= 640 ? 20 : 10);  // pixel aspect
    b.push_back(11);
    put_u16(b, std::max<uint32_t>(width, 320));  // page size
    put_u16(b, std::max<uint32_t>(height, 200));
    return b;
}

// "FORM", its size, "ILBM", the chunks, then the header of a "BODY" of
// `body` bytes, which the caller appends (with its pad byte when odd).
inline Bytes form_head(const Bytes& chunks, uint32_t body) {
    Bytes head;
    put_id(head, "FORM");
    put_u32(head, static_cast<uint32_t>(4 + chunks.size() + 8 + body + body % 2));
    put_id(head, "ILBM");
    head.insert(head.end(), chunks.begin(), chunks.end());
    put_id(head, "BODY");
    put_u32(head, body);
    return head;
}

}  // namespace bench
