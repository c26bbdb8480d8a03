// The ILBM reader's outcomes over small fixtures: the FORM and type tests, the
// chunk walk bounded by the end of the data, fixed-length chunks, colour maps
// and their pad, skips that must not wrap, and what the record owns when the
// reader answers or raises.
#include <optional>

#include "ilbm_test_support.h"

namespace {

using namespace ilbmtest;  // fixtures and helpers
using iff::IFFILBMInfo;
using iff::InputBytes;

// `n` colour triples whose second entry has nonzero low nibbles, so the table
// is kept as it is; and the entries they give.
Bytes triples(int n) {
    // Entry i is the bytes i, 10 + i and 20 + i in hex, so entry 1 is 01 11 21. Entry 0 is 00 10
    // 20 with every low nibble empty, so at least two entries are needed for the table to be kept;
    // one alone would be widened to 00 11 22. Beyond 224 entries the last byte no longer fits and
    // wraps.
    Bytes bytes;
    for (int i = 0; i < n; ++i) {
        for (int c : {i, 0x10 + i, 0x20 + i}) bytes.push_back(static_cast<uint8_t>(c));
    }
    return bytes;
}
std::vector<uint32_t> entries(int n) {
    // Builds what the reader should make of triples(n), with red, green and blue packed into the
    // low 24 bits: entry 1 is 0x011121. The two agree only up to 224 entries, since nothing here
    // is cut to a byte.
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) colours.push_back(i << 16 | (0x10 + i) << 8 | (0x20 + i));
    return colours;
}

// False covers a wrong form and a walk that ends without a BODY; True requires a BODY to be
// reached and copied; ReadError stands for the exception, which read_counted turns into -1.
enum class Outcome { False, True, ReadError };

// Values left out of a row are not all treated alike: a width, height or view mode of zero is
// still compared, while an unset endsAt is not looked at.
struct ReaderCase {
    const char* name;
    Bytes data;
    Outcome outcome;
    // Width and height are checked even after a read error, so a row states what had been read by
    // then. The BMHD cut after six bytes still expects 300 x 200, because the fields are filled in
    // as they are read.
    uint16_t w = 0;
    uint16_t h = 0;
    // Packed as 0x00RRGGBB: the bytes 12 34 56 give 0x123456. When the whole map passes the
    // low-nibble test, each high nibble is repeated, so A0 becomes AA. FF FF FF passes that test
    // too, while a single entry such as 12 34 56 keeps the whole table as read.
    std::vector<uint32_t> colours = {};  // the table when the reader answers
    uint32_t viewMode = 0;
    // An empty Bytes is not the same as no value: a BODY of 0 bytes must still leave a non-null
    // buffer, while nullopt demands a null pointer.
    std::optional<Bytes> body = {};      // the copied body; none: no body buffer
    // A copied BODY leaves the stream just behind its last byte, with any pad unread. FORM takes
    // 12 bytes, BMHD 28 and an empty BODY 8, hence the 48 in many rows; a body of three bytes ends
    // at 12 + 28 + 8 + 3 = 51.
    std::optional<uint32_t> endsAt = {}; // where the reader left the stream
};

// Positions in a new row must be counted by what the reader consumes, not by the size fields. A
// BMHD claiming 22 bytes still takes 20, so the next header starts at 40 with the two extra bytes
// and its one-byte body ends at 49. A CMAP of 196,608 bytes divides into 65,536 entries, which is
// 0 in 16 bits, so no triple is read and the BODY header follows at 48. A CMAP of 4 bytes gives
// one entry, an odd count, so three bytes and a pad are taken.
const ReaderCase kCases[] = {
    // The FORM header and the form type.
    {.name = "empty data", .data = {}, .outcome = Outcome::ReadError},
    {.name = "7 bytes: the whole header is read before the FORM test",
     .data = {'R', 'I', 'F', 'F', 0, 0, 0}, .outcome = Outcome::ReadError},
    {.name = "8 bytes that are not FORM", .data = {'R', 'I', 'F', 'F', 0, 0, 0, 4}, .outcome = Outcome::False,
     .endsAt = 8},
    {.name = "FORM cut before its type", .data = {'F', 'O', 'R', 'M', 0, 0, 0, 4}, .outcome = Outcome::ReadError},
    {.name = "FORM with 3 bytes of type", .data = {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B'},
     .outcome = Outcome::ReadError},
    {.name = "exactly FORM, a size and ILBM", .data = kForm, .outcome = Outcome::False, .endsAt = 12},
    {.name = "another form type",
     .data = cat({{'F', 'O', 'R', 'M', 0, 0, 0, 40, 'P', 'B', 'M', ' '}, kBmhd300x200, kEmptyBody}),
     .outcome = Outcome::False, .endsAt = 12},
    {.name = "lower-case form is not FORM",
     .data = cat({{'f', 'o', 'r', 'm', 0, 0, 0, 40, 'I', 'L', 'B', 'M'}, kBmhd300x200, kEmptyBody}),
     .outcome = Outcome::False, .endsAt = 8},
    {.name = "a CAT container is not FORM",
     .data = cat({{'C', 'A', 'T', ' ', 0, 0, 0, 52, 'I', 'L', 'B', 'M'}, kForm, kBmhd300x200, kEmptyBody}),
     .outcome = Outcome::False, .endsAt = 8},

    // The FORM size takes no part; the end of the data bounds the walk.
    {.name = "FORM size ending before the chunks",
     .data = cat({{'F', 'O', 'R', 'M', 0, 0, 0, 4, /* FORM size */ 'I', 'L', 'B', 'M'}, kBmhd300x200, kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .body = Bytes{}, .endsAt = 48},
    {.name = "FORM size of 4 GiB",
     .data = cat({{'F', 'O', 'R', 'M', 0xFF, 0xFF, 0xFF, 0xFF, 'I', 'L', 'B', 'M'}, kBmhd300x200, kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .body = Bytes{}, .endsAt = 48},

    // The body.
    {.name = "BODY before any BMHD", .data = cat({kForm, {'B', 'O', 'D', 'Y', 0, 0, 0, 2, 0xAB, 0xCD}}),
     .outcome = Outcome::True, .body = Bytes{0xAB, 0xCD}, .endsAt = 22},
    {.name = "BODY of 0 bytes", .data = cat({kForm, kBmhd300x200, kEmptyBody}), .outcome = Outcome::True,
     .w = 300, .h = 200, .body = Bytes{}, .endsAt = 48},
    {.name = "odd BODY: neither its pad nor a cut chunk behind it is read",
     .data = cat({kForm, kBmhd300x200,
                  {'B', 'O', 'D', 'Y', 0, 0, 0, 3, 7, 8, 9, 0, /* pad */ 'C', 'M', 'A' /* cut header */}}),
     .outcome = Outcome::True, .w = 300, .h = 200, .body = Bytes{7, 8, 9}, .endsAt = 51},
    {.name = "BODY one byte short", .data = cat({kForm, kBmhd300x200, {'B', 'O', 'D', 'Y', 0, 0, 0, 4, 1, 2, 3}}),
     .outcome = Outcome::ReadError, .w = 300, .h = 200},
    {.name = "BODY claiming 4 GiB in a tiny file",
     .data = cat({kForm, kBmhd300x200, {'B', 'O', 'D', 'Y', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}}),
     .outcome = Outcome::ReadError, .w = 300, .h = 200},

    // Chunks that are skipped, and the ends of the walk.
    {.name = "a 5-byte chunk takes 8 + 5 + 1 bytes",
     .data = cat({kForm, {'A', 'N', 'N', 'O', 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0 /* pad */}, kBmhd300x200,
                  kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .body = Bytes{}, .endsAt = 62},
    {.name = "a skip reaching exactly the end",
     .data = cat({kForm, kBmhd300x200, {'A', 'N', 'N', 'O', 0, 0, 0, 2, 'h', 'i'}}), .outcome = Outcome::False,
     .w = 300, .h = 200},
    {.name = "an odd last chunk without its pad byte",
     .data = cat({kForm, kBmhd300x200, {'A', 'N', 'N', 'O', 0, 0, 0, 1, 'x'}}), .outcome = Outcome::False,
     .w = 300, .h = 200},
    {.name = "a skip reaching past the end",
     .data = cat({kForm, kBmhd300x200, {'A', 'N', 'N', 'O', 0, 0, 0x10, 0, 'x'}}), .outcome = Outcome::False,
     .w = 300, .h = 200},
    {.name = "the largest size: with its pad it would wrap to a skip of 0",
     .data = cat({kForm, kBmhd300x200, {'A', 'N', 'N', 'O', 0xFF, 0xFF, 0xFF, 0xFF}, kEmptyBody}),
     .outcome = Outcome::False, .w = 300, .h = 200},
    {.name = "a size that would wrap the position back onto a BODY header at 20",
     .data = cat({kForm, {'A', 'N', 'N', 'O', 0, 0, 0, 8, 'B', 'O', 'D', 'Y', 0, 0, 0, 0},
                  {'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xF0 /* 36 + this = 2^32 + 20 */}}),
     .outcome = Outcome::False},
    {.name = "3 stray bytes behind the last chunk", .data = cat({kForm, kBmhd300x200, {0, 0, 0}}),
     .outcome = Outcome::ReadError, .w = 300, .h = 200},

    // Bitmap header and view mode: fixed lengths whatever chunkSize says.
    {.name = "BMHD of 22 bytes: the last 2 begin the next chunk header",
     .data = cat({kForm,
                  {'B', 'M', 'H', 'D', 0, 0, 0, 22, /* chunk size */ 0x01, 0x35, /* w = 309 */ 0x00, 0xB1, /* h = 177 */
                   0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 1, 1, 0x01, 0x35, 0x00, 0xB1, 'B', 'O' /* 2 extra bytes */},
                  {'D', 'Y', 0, 0, 0, 1, 0x5A}}),
     .outcome = Outcome::True, .w = 309, .h = 177, .body = Bytes{0x5A}, .endsAt = 49},
    {.name = "BMHD cut short", .data = cat({kForm, {'B', 'M', 'H', 'D', 0, 0, 0, 20, 0x01, 0x2C, 0x00, 0xC8, 0, 0}}),
     .outcome = Outcome::ReadError, .w = 300, .h = 200},
    {.name = "two BMHDs: the second remains",
     .data = cat({kForm, kBmhd300x200,
                  {'B', 'M', 'H', 'D', 0, 0, 0, 20, 0x02, 0x80, /* w = 640 */ 0x01, 0xE0, /* h = 480 */
                   0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 1, 1, 0x02, 0x80, 0x01, 0xE0},
                  kEmptyBody}),
     .outcome = Outcome::True, .w = 640, .h = 480, .body = Bytes{}, .endsAt = 76},
    {.name = "width FFFF is 65535", .data = cat({kForm,
                                                 {'B', 'M', 'H', 'D', 0, 0, 0, 20, 0xFF, 0xFF, /* w */ 0x80, 0x00, /* h */
                                                  0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0},
                                                 kEmptyBody}),
     .outcome = Outcome::True, .w = 65535, .h = 32768, .body = Bytes{}, .endsAt = 48},
    {.name = "CAMG of 8 bytes: the last 4 begin the next chunk header",
     .data = cat({kForm, kBmhd300x200,
                  {'C', 'A', 'M', 'G', 0, 0, 0, 8, 0x00, 0x02, 0x10, 0x04, /* view mode */ 'B', 'O', 'D', 'Y', 0, 0, 0, 0}}),
     .outcome = Outcome::True, .w = 300, .h = 200, .viewMode = 0x00021004, .body = Bytes{}, .endsAt = 60},
    {.name = "CAMG cut short", .data = cat({kForm, kBmhd300x200, {'C', 'A', 'M', 'G', 0, 0, 0, 4, 0, 0, 8}}),
     .outcome = Outcome::ReadError, .w = 300, .h = 200},

    // Colour maps: count = chunkSize / 3 cut to 16 bits, pad by the count's parity.
    {.name = "CMAP of 0 bytes", .data = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 0}, kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .body = Bytes{}, .endsAt = 56},
    {.name = "CMAP of 3 bytes: one entry and a pad",
     .data = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 3, 0x12, 0x34, 0x56, 0 /* pad */}, kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .colours = {0x123456}, .body = Bytes{}, .endsAt = 60},
    {.name = "CMAP of 4 bytes: the pad follows the count, not the size",
     .data = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 4, 0x12, 0x34, 0x56, 0 /* pad */}, kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .colours = {0x123456}, .body = Bytes{}, .endsAt = 60},
    {.name = "CMAP of 48 bytes: 16 entries, no pad",
     .data = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 48}, triples(16), kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .colours = entries(16), .body = Bytes{}, .endsAt = 104},
    {.name = "CMAP of 50 bytes: the last 2 begin the next chunk header",
     .data = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 50}, triples(16),
                  {'B', 'O', /* the 2 bytes beyond the triples */ 'D', 'Y', 0, 0, 0, 0}}),
     .outcome = Outcome::True, .w = 300, .h = 200, .colours = entries(16), .body = Bytes{}, .endsAt = 104},
    {.name = "CMAP of 3 x 65,536 bytes: the count cut to 16 bits is 0",
     .data = cat({kForm, kBmhd300x200,
                  {'C', 'M', 'A', 'P', 0, 3, 0, 0, /* chunk size */ 'B', 'O', 'D', 'Y', 0, 0, 0, 1, 0x7E}}),
     .outcome = Outcome::True, .w = 300, .h = 200, .body = Bytes{0x7E}, .endsAt = 57},
    {.name = "CMAP whose triples run past the end",
     .data = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 6, 0x12, 0x34, 0x56, 0x78}}),
     .outcome = Outcome::ReadError, .w = 300, .h = 200},
    {.name = "CMAP pad past the end ends the walk",
     .data = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 3, 0x12, 0x34, 0x56}}),
     .outcome = Outcome::False, .w = 300, .h = 200, .colours = {0x123456}},
    {.name = "two CMAPs: the second remains, tested on its own",
     .data = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 3, 0x12, 0x34, 0x56, 0 /* pad */},
                  {'C', 'M', 'A', 'P', 0, 0, 0, 6, 0xF0, 0x00, 0x00, 0x00, 0xA0, 0x50}, kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .colours = {0xFF0000, 0x00AA55}, .body = Bytes{}, .endsAt = 74},

    // Old-style palettes: 4-bit levels widened to 8 bits.
    {.name = "F0 00 00 and 00 A0 50 are widened",
     .data = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 6, 0xF0, 0x00, 0x00, 0x00, 0xA0, 0x50},
                  kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .colours = {0xFF0000, 0x00AA55}, .body = Bytes{}, .endsAt = 62},
    {.name = "black and white pass, 80 80 80 becomes 88 88 88",
     .data = cat({kForm, kBmhd300x200,
                  {'C', 'M', 'A', 'P', 0, 0, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0 /* pad */},
                  kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .colours = {0x000000, 0xFFFFFF, 0x888888}, .body = Bytes{},
     .endsAt = 66},
    {.name = "one entry with low nibbles keeps every entry",
     .data = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 6, 0xF0, 0x00, 0x00, 0x12, 0x34, 0x56},
                  kEmptyBody}),
     .outcome = Outcome::True, .w = 300, .h = 200, .colours = {0xF00000, 0x123456}, .body = Bytes{}, .endsAt = 62},
};

// Reads the data with counted memory; answers 1, 0, or -1 for the read error.
int read_counted(const Bytes& data, IFFILBMInfo& pic, CountingMemory& memory, InputBytes& stream) {
    // The stream borrows the bytes without copying, so the data must outlive its use. It belongs
    // to the caller, which can therefore still read the position after an error has cut the call
    // short.
    stream = InputBytes{data.data(), 0, static_cast<uint32_t>(data.size())};
    try {
        return iff::readILBM(&stream, &pic, memory.hooks());
    } catch (const host::HostError& e) {
        // Name and reason are checked so that another host error cannot pass for the read error;
        // other exception types are not caught here and fail the test.
        EXPECT_EQ(e.name(), "BadIFFFileException");
        EXPECT_EQ(e.reason(), "Can't read IFF file");
        return -1;
    }
}

// The reader leaves its buffers in the record whether it answers or throws, so the test has to
// hand them back. Either pointer may be null, which CountingMemory ignores. The pointers are not
// cleared, so a record must go through here only once.
void free_record(IFFILBMInfo& pic, const CountingMemory& memory) {
    memory.hooks().release(pic.colorTable);
    memory.hooks().release(pic.imageData);
}

// Answer, record and stream position are compared separately, because a read that fails still
// leaves a partly filled record behind.
TEST(ReadILBM, Outcomes) {
    for (const ReaderCase& row : kCases) {
        SCOPED_TRACE(row.name);
        // Making the object resets the counts, which are static and shared, so one row's blocks
        // cannot show up in the next.
        CountingMemory memory;
        // The braces zero the record: rows without a BMHD or CAMG expect zeros, and null pointers
        // mean that nothing is owned yet.
        IFFILBMInfo pic{};
        InputBytes stream{};
        const int answer = read_counted(row.data, pic, memory, stream);
        const int expected = row.outcome == Outcome::True ? 1 : row.outcome == Outcome::False ? 0 : -1;
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(pic.bmhd.w, row.w);
        EXPECT_EQ(pic.bmhd.h, row.h);
        EXPECT_EQ(pic.viewMode, row.viewMode);
        // With two CMAPs the record ends up owning one table and one body, two blocks. A first
        // table not freed on replacement would make three held and fail here.
        EXPECT_EQ(memory.held(), ilbmtest::owned_blocks(pic)) << "every block held is reachable from the record";
        if (row.endsAt) {
            EXPECT_EQ(stream.curLocation, *row.endsAt);
        }
        if (row.outcome != Outcome::ReadError) {
            // A table cut short holds entries never read, so only a finished one is compared.
            ASSERT_EQ(pic.colorCount, row.colours.size());
            // The count was asserted just above, so the range has the expected length. With a
            // count of 0 both ends are the same pointer, which may be null, and the vector is
            // empty.
            EXPECT_EQ(std::vector<uint32_t>(pic.colorTable, pic.colorTable + pic.colorCount), row.colours);
        }
        if (row.body) {
            ASSERT_NE(pic.imageData, nullptr);
            EXPECT_EQ(Bytes(pic.imageData, pic.imageData + row.body->size()), *row.body);
        } else {
            EXPECT_EQ(pic.imageData, nullptr) << "no body buffer for a body not copied";
        }
        free_record(pic, memory);
    }
}

// The BODY claims 4,294,967,295 bytes with three left. The data has no CMAP, so no table request
// can blur the count: a single request would have to be for the body.
TEST(ReadILBM, BodyBoundsAreTestedBeforeAnythingIsAllocated) {
    const Bytes data = cat({kForm, kBmhd300x200, {'B', 'O', 'D', 'Y', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}});
    CountingMemory memory;
    IFFILBMInfo pic{};
    InputBytes stream{};
    EXPECT_EQ(read_counted(data, pic, memory, stream), -1);
    EXPECT_EQ(memory.requests(), 0) << "a body larger than the data asks for no memory";
    free_record(pic, memory);
}

TEST(ReadILBM, BitmapHeaderFieldsInFileOrder) {
    // Goes to getBMHD directly, with no chunk header in front. Neighbouring fields hold different
    // values, so a swapped pair or a reversed byte order shows: 01 02 must read as 0x0102, not
    // 0x0201.
    const Bytes data = {0x01, 0x02, /* w */ 0x03, 0x04, /* h */ 0xFF, 0xFE, /* x */ 0x80, 0x00, /* y */
                        5, 6, 7, 8, /* planes, masking, compression, pad */ 0xFF, 0xFF, /* transparent colour */
                        10, 11, /* aspect */ 0x0C, 0x0D, /* page width */ 0x7F, 0xFF /* page height */};
    InputBytes stream{data.data(), 0, static_cast<uint32_t>(data.size())};
    iff::IFFBitMapHeader bmhd{};
    iff::getBMHD(&stream, &bmhd);
    // Seven 16-bit fields and six single bytes make the 20.
    EXPECT_EQ(stream.curLocation, 20u);
    EXPECT_EQ(bmhd.w, 0x0102);
    EXPECT_EQ(bmhd.h, 0x0304);
    // The offsets are signed where width and height are not: FF FE is -2 and 80 00 is -32768.
    EXPECT_EQ(bmhd.x, -2);
    EXPECT_EQ(bmhd.y, -32768);
    EXPECT_EQ(bmhd.nPlanes, 5);
    EXPECT_EQ(bmhd.masking, 6);
    EXPECT_EQ(bmhd.compression, 7);
    EXPECT_EQ(bmhd.pad1, 8);
    // Signed as well: an unsigned 16-bit field would compare as 65535.
    EXPECT_EQ(bmhd.transparentColor, -1);
    EXPECT_EQ(bmhd.xAspect, 10);
    EXPECT_EQ(bmhd.yAspect, 11);
    EXPECT_EQ(bmhd.pageWidth, 0x0C0D);
    EXPECT_EQ(bmhd.pageHeight, 0x7FFF);
}

// A failed allocation: the reader answers 0, the failed buffer stays null and
// every block still held is reachable from the record for its holder to free.
TEST(ReadILBM, AllocationFailures) {
    // One CMAP chunk with two entries, in spite of the name. The count is even, so no pad follows.
    const Bytes twoMaps = {'C', 'M', 'A', 'P', 0, 0, 0, 6, 0xF0, 0, 0, 0, 0xA0, 0x50};
    const Bytes body = {'B', 'O', 'D', 'Y', 0, 0, 0, 2, 0xAB, 0xCD};
    struct Row {
        const char* name;
        Bytes data;
        // Requests run in file order: in the third row the table is 1 and the body 2, while in the
        // second row request 2 is already the second table.
        int64_t failAt;
        // Zero in the second row although its first table had been complete: that table is freed
        // before the new one is asked for, and its count must not stay behind.
        uint16_t colorCount;  // of the table left in the record
    } rows[] = {
        {"colour table", cat({kForm, kBmhd300x200, twoMaps, body}), 1, 0},
        {"second colour table, the first already freed", cat({kForm, kBmhd300x200, twoMaps, twoMaps, body}), 2,
         0},
        {"body behind a colour table", cat({kForm, kBmhd300x200, twoMaps, body}), 2, 2},
        {"body alone", cat({kForm, kBmhd300x200, body}), 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountingMemory memory(row.failAt);
        IFFILBMInfo pic{};
        InputBytes stream{};
        // A failed allocation answers 0, just as a picture without a body does, and raises no read
        // error.
        EXPECT_EQ(read_counted(row.data, pic, memory, stream), 0);
        EXPECT_EQ(memory.requests(), row.failAt) << "nothing is asked for after the failure";
        EXPECT_EQ(pic.imageData, nullptr);
        EXPECT_EQ(pic.colorCount, row.colorCount);
        // Count and pointer must agree, so that a holder never finds a count of entries with no
        // table behind it.
        EXPECT_EQ(pic.colorTable != nullptr, row.colorCount != 0);
        // Only the third row still holds a block at this point, its finished table.
        EXPECT_EQ(memory.held(), ilbmtest::owned_blocks(pic));
        free_record(pic, memory);
        EXPECT_EQ(memory.held(), 0);
    }
}

}  // namespace
