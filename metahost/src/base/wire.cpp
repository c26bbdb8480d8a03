/*
 * Frames are a four-byte little-endian length followed by the body. The writer fills the length in
 * afterwards; the reader checks each length against what is left, and once one read fails, all
 * later ones fail too.
 */
#include "base/wire.h"

namespace metahost {

void WireWriter::begin_frame() {
    frame_start_ = bytes_.size();
    u32(0);
}

// Overwrites the zero placeholder with the body's size: 300 bytes become 2C 01 00 00. Only one
// start is remembered, so frames cannot nest.
void WireWriter::end_frame() {
    const auto size = static_cast<uint32_t>(bytes_.size() - frame_start_ - 4);
    for (unsigned i = 0; i < 4; ++i) bytes_[frame_start_ + i] = static_cast<char>(static_cast<uint8_t>(size >> (8 * i)));
}

uint64_t WireReader::unsigned_le(unsigned width) {
    if (failed_ || width > left()) {
        failed_ = true;
        pos_ = end_;
        return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= static_cast<uint64_t>(pos_[i]) << (8 * i);
    pos_ += width;
    return value;
}

std::string_view WireReader::text() {
    const uint32_t n = u32();
    if (failed_ || n > left()) {
        failed_ = true;
        pos_ = end_;
        return {};
    }
    std::string_view bytes(reinterpret_cast<const char*>(pos_), n);
    pos_ += n;
    return bytes;
}

// 0 means either "wait for more" or, with `oversized` set, a refused length; an empty body still
// returns 4. `body` points into `buffer`.
size_t complete_frame(std::string_view buffer, uint32_t largest, std::string_view& body, bool& oversized) {
    oversized = false;
    if (buffer.size() < 4) return 0;
    WireReader prefix(buffer.substr(0, 4));
    const uint32_t n = prefix.u32();
    if (n > largest) {
        oversized = true;
        return 0;
    }
    if (n > buffer.size() - 4) return 0;
    body = buffer.substr(4, n);
    return 4 + static_cast<size_t>(n);
}

}  // namespace metahost
