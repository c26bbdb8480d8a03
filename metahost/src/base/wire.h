// The byte encoding of the messages between the host and its import workers:
// little-endian integers and length-prefixed byte strings, appended to one
// buffer and read back with every count checked against the bytes left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace metahost {

class WireWriter {
public:
    void u8(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void u32(uint32_t value) { unsigned_le(value, 4); }
    void u64(uint64_t value) { unsigned_le(value, 8); }
    void i64(int64_t value) { unsigned_le(static_cast<uint64_t>(value), 8); }
    void text(std::string_view bytes) {
        u32(static_cast<uint32_t>(bytes.size()));
        bytes_.append(bytes);
    }

    void append(std::string_view frames) { bytes_.append(frames); }

    // A frame: a 4-byte length, then what is written until end_frame().
    void begin_frame();
    void end_frame();

    const std::string& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    void clear() { bytes_.clear(); }
    void truncate(size_t size) { bytes_.resize(size); }

private:
    void unsigned_le(uint64_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) bytes_.push_back(static_cast<char>(static_cast<uint8_t>(value >> (8 * i))));
    }

    std::string bytes_;
    size_t frame_start_ = 0;
};

// Reads what a WireWriter wrote. A read past the end, or a length larger than
// the bytes left, sets failed() and yields zeros and empty strings from then on.
class WireReader {
public:
    explicit WireReader(std::string_view bytes)
        : pos_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(pos_ + bytes.size()) {}

    uint8_t u8() { return static_cast<uint8_t>(unsigned_le(1)); }
    uint32_t u32() { return static_cast<uint32_t>(unsigned_le(4)); }
    uint64_t u64() { return unsigned_le(8); }
    int64_t i64() { return static_cast<int64_t>(unsigned_le(8)); }
    std::string_view text();

    bool failed() const { return failed_; }
    bool at_end() const { return pos_ == end_; }
    size_t left() const { return static_cast<size_t>(end_ - pos_); }

private:
    uint64_t unsigned_le(unsigned width);

    const uint8_t* pos_;
    const uint8_t* end_;
    bool failed_ = false;
};

// The first complete frame at the start of `buffer`: its length prefix is read
// and, when the whole frame is there, its body is set and its total size
// (prefix included) answered; 0 while it is incomplete. A prefix above
// `largest` sets `oversized`.
size_t complete_frame(std::string_view buffer, uint32_t largest, std::string_view& body, bool& oversized);

}  // namespace metahost
