// The byte stream: values composed big-endian whatever the host's byte order,
// reads ending exactly at the end, and bounds tests that no count or position
// can wrap.
#include <optional>

#include "ilbm_test_support.h"

namespace {

using ilbmtest::Bytes;
using iff::InputBytes;

// Selects which of the four reading functions a row calls. Both bytes_read and the test's lambda
// switch over it, so a new kind needs a case in each.
enum class Read { Byte, Short, Long, Run };

// Rows name only the fields that matter to them, in declaration order as designated initialisers
// require; the defaults describe a one-byte read from position 0 that succeeds with 0.
struct StreamCase {
    const char* name;
    Bytes data;
    uint32_t start = 0;                 // curLocation before the read
    // Set apart from the data's size, it puts the bounds near 2^32 without a buffer that large.
    // Such a row must raise, since no memory backs those positions.
    std::optional<uint32_t> end = {};   // endLocation when it is not the data's size
    Read read = Read::Byte;
    uint32_t count = 0;                 // for getBytes
    bool raises = false;
    // Compared only when the read succeeds and is not a Run, whose result is the copied bytes.
    uint32_t value = 0;                 // what getByte, getShort or getLong answer
};

const StreamCase kCases[] = {
    {.name = "empty buffer: the first byte raises", .data = {}, .raises = true},
    {.name = "one short of the end: the last byte", .data = {1, 2, 0xC7}, .start = 2, .value = 0xC7},
    {.name = "one short of the end: a short raises", .data = {1, 2, 0xC7}, .start = 2, .read = Read::Short,
     .raises = true},
    {.name = "01 02 is 258", .data = {0x01, 0x02}, .read = Read::Short, .value = 258},
    {.name = "FF FF is 65535, not -1", .data = {0xFF, 0xFF}, .read = Read::Short, .value = 65535},
    {.name = "a long is most significant byte first", .data = {0x12, 0x34, 0x56, 0x78}, .read = Read::Long,
     .value = 0x12345678},
    {.name = "80 00 00 00 is 2147483648, not negative", .data = {0x80, 0, 0, 0}, .read = Read::Long,
     .value = 0x80000000u},
    {.name = "a long with three bytes left raises", .data = {9, 1, 2, 3}, .start = 1, .read = Read::Long,
     .raises = true},
    {.name = "bytes: exactly what remains", .data = {5, 6, 7, 8}, .start = 1, .read = Read::Run, .count = 3},
    {.name = "bytes: none, at the end", .data = {5, 6}, .start = 2, .read = Read::Run, .count = 0},
    {.name = "bytes: one more than remains raises", .data = {5, 6, 7, 8}, .start = 1, .read = Read::Run,
     .count = 4, .raises = true},
    {.name = "bytes: the largest count past position 1 raises (the sum would wrap to 0)",
     .data = {5, 6, 7, 8}, .start = 1, .read = Read::Run, .count = 0xFFFFFFFFu, .raises = true},
    {.name = "past the end after a skip: a byte raises", .data = {5, 6}, .start = 4, .raises = true},
    {.name = "past the end after a skip: bytes raise", .data = {5, 6}, .start = 4, .read = Read::Run,
     .count = 1, .raises = true},
    {.name = "a short with one byte left below 2^32 raises (the sum would wrap to 0)", .data = {5, 6},
     .start = 0xFFFFFFFEu, .end = 0xFFFFFFFFu, .read = Read::Short, .raises = true},
};

// How far a successful read must move the position; a Run moves by its own count, which may be 0.
uint32_t bytes_read(const StreamCase& row) {
    switch (row.read) {
        case Read::Byte: return 1;
        case Read::Short: return 2;
        case Read::Long: return 4;
        case Read::Run: return row.count;
    }
    return 0;
}

TEST(InputBytes, ReadsAndBounds) {
    for (const StreamCase& row : kCases) {
        SCOPED_TRACE(row.name);
        InputBytes input{row.data.data(), row.start, row.end.value_or(static_cast<uint32_t>(row.data.size()))};
        // The extra byte shows a copy that runs one too far, and the 0xEE filling marks whatever
        // was not written.
        Bytes copy(row.data.size() + 1, 0xEE);  // never more than the data is copied
        uint32_t value = 0;
        // Wrapped in a lambda so that the same read can go either through EXPECT_READ_ERROR or be
        // called plainly.
        auto read = [&] {
            switch (row.read) {
                case Read::Byte: value = iff::getByte(&input); break;
                case Read::Short: value = iff::getShort(&input); break;
                case Read::Long: value = iff::getLong(&input); break;
                case Read::Run: iff::getBytes(&input, copy.data(), row.count); break;
            }
        };
        // Rows that raise end here: they have no value to compare, and the range built below could
        // run past the data.
        if (row.raises) {
            EXPECT_READ_ERROR(read());
            EXPECT_EQ(input.curLocation, row.start) << "a failed read leaves the position";
            EXPECT_EQ(copy, Bytes(row.data.size() + 1, 0xEE)) << "a failed read copies nothing";
            continue;
        }
        read();
        EXPECT_EQ(input.curLocation, row.start + bytes_read(row));
        if (row.read == Read::Run) {
            // With data 5 6 7 8, start 1 and count 3, the copy must hold 6 7 8 EE EE. With count 0
            // at the end of 5 6, the range is empty and all three bytes stay EE.
            Bytes expected(row.data.begin() + row.start, row.data.begin() + row.start + row.count);
            expected.resize(row.data.size() + 1, 0xEE);
            EXPECT_EQ(copy, expected);
        } else {
            EXPECT_EQ(value, row.value);
        }
    }
}

}  // namespace
