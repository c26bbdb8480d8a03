// The notes line parser on single lines: comments, the key before the first
// colon, the one skipped byte, the one final line feed, NUL bytes and the
// bounds of the key and value buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "notes_line_parser.h"

using namespace std::string_literals;

namespace {

struct ParseRow {
    const char* name;
    std::string line;  // the bytes handed in; the test adds the terminator
    int32_t result;
    std::string key = {};
    std::string value = {};
    std::optional<std::string> buffAfter = {};  // the line's text after the call, where it matters
    size_t valsz = 1024;
};

const std::string k31(31, 'k');

const ParseRow kRows[] = {
    // Comments: the first byte alone decides, and the line is left as it is.
    {.name = "comment holding a colon", .line = "# build: 12\n", .result = -1, .buffAfter = "# build: 12\n"},
    {.name = "number sign after a space is no comment", .line = " #build: 12\n", .result = 0, .key = " #build",
     .value = "12"},

    // Key and separator.
    {.name = "key and value", .line = "session: Alpha\n", .result = 0, .key = "session", .value = "Alpha",
     .buffAfter = "session: Alpha"},
    {.name = "byte after the colon is skipped whatever it is", .line = "session:Alpha\n", .result = 0,
     .key = "session", .value = "lpha"},
    {.name = "only one byte after the colon is skipped", .line = "session:  Alpha\n", .result = 0, .key = "session",
     .value = " Alpha"},
    {.name = "space before the colon stays in the key", .line = "Session : Alpha\n", .result = 0, .key = "Session ",
     .value = "Alpha"},
    {.name = "later colons belong to the value", .line = "time: 10:30:15\n", .result = 0, .key = "time",
     .value = "10:30:15"},
    {.name = "empty key", .line = ": Alpha\n", .result = 0, .key = "", .value = "Alpha"},

    // The end of the line: one line feed goes, everything else stays.
    {.name = "carriage return stays", .line = "session: Alpha\r\n", .result = 0, .key = "session",
     .value = "Alpha\r", .buffAfter = "session: Alpha\r"},
    {.name = "only one final line feed goes", .line = "session: Alpha\n\n", .result = 0, .key = "session",
     .value = "Alpha\n", .buffAfter = "session: Alpha\n"},
    {.name = "trailing spaces stay", .line = "session: Alpha  \n", .result = 0, .key = "session", .value = "Alpha  "},

    // Empty values: the colon is the last or next-to-last byte, so the value
    // must come from the terminator and nothing past it.
    {.name = "colon, space, line feed", .line = "session: \n", .result = 0, .key = "session", .value = ""},
    {.name = "colon, line feed", .line = "session:\n", .result = 0, .key = "session", .value = "",
     .buffAfter = "session:"},
    {.name = "colon and one byte", .line = "session:x\n", .result = 0, .key = "session", .value = ""},
    {.name = "colon ends a last line without line feed", .line = "session:", .result = 0, .key = "session",
     .value = ""},

    // Lines without a key.
    {.name = "no colon, line feed still removed", .line = "free text\n", .result = -1, .buffAfter = "free text"},
    {.name = "empty string", .line = "", .result = -1, .buffAfter = ""},
    {.name = "lone line feed", .line = "\n", .result = -1, .buffAfter = ""},

    // A NUL byte ends the text; what follows it is never looked at.
    {.name = "NUL inside the value", .line = "session: Al\0pha\n"s, .result = 0, .key = "session", .value = "Al"},
    {.name = "NUL before the colon", .line = "ses\0sion: x\n"s, .result = -1},
    {.name = "NUL as the first byte", .line = "\0session: x\n"s, .result = -1},

    // The 32-byte key buffer: 31 bytes fit, a longer key is cut to 31.
    {.name = "key of 31 bytes", .line = k31 + ": x\n", .result = 0, .key = k31, .value = "x"},
    {.name = "key of 32 bytes is cut", .line = k31 + "k: x\n", .result = 0, .key = k31, .value = "x"},
    {.name = "long key starting with a known key is cut past it", .line = "session" + std::string(40, 'x') + ": x\n",
     .result = 0, .key = "session" + std::string(24, 'x'), .value = "x"},

    // The value buffer bounds the copy.
    {.name = "value cut to its buffer", .line = "k: abcdef\n", .result = 0, .key = "k", .value = "abc", .valsz = 4},
};

// A heap buffer of exactly `size` bytes filled with '?' and terminated, so
// that the sanitizer build sees any access past it and a write shows.
std::unique_ptr<char[]> marked_buffer(size_t size) {
    auto buffer = std::make_unique<char[]>(size);
    std::memset(buffer.get(), '?', size - 1);
    buffer[size - 1] = '\0';
    return buffer;
}

TEST(ParseLineTest, Lines) {
    constexpr size_t keysz = 32;
    for (const ParseRow& row : kRows) {
        SCOPED_TRACE(row.name);
        // Exactly the line and its terminator, nothing behind them.
        auto buff = std::make_unique<char[]>(row.line.size() + 1);
        std::memcpy(buff.get(), row.line.data(), row.line.size());
        buff[row.line.size()] = '\0';
        auto key = marked_buffer(keysz);
        auto value = marked_buffer(row.valsz);

        EXPECT_EQ(parse_line(buff.get(), key.get(), keysz, value.get(), row.valsz), row.result);
        if (row.result == 0) {
            EXPECT_EQ(key.get(), row.key);
            EXPECT_EQ(value.get(), row.value);
        } else {
            EXPECT_EQ(key.get(), std::string(keysz - 1, '?')) << "key written";
            EXPECT_EQ(value.get(), std::string(row.valsz - 1, '?')) << "value written";
        }
        if (row.buffAfter) {
            EXPECT_EQ(buff.get(), *row.buffAfter);
        }
    }
}

// The split in place, given each whole line (NUL bytes and all) with its
// length, finds the key and value that parse_line copies, uncut.
TEST(ParseLineTest, SplitInPlaceFindsTheSameKeyAndValue) {
    for (const ParseRow& row : kRows) {
        SCOPED_TRACE(row.name);
        // Exactly the line, with no terminator behind it.
        auto line = std::make_unique<char[]>(row.line.size());
        std::memcpy(line.get(), row.line.data(), row.line.size());

        const size_t key_length = line_key_length(line.get(), row.line.size());
        ASSERT_EQ(key_length == kNoKey, row.result != 0);
        if (key_length == kNoKey) continue;
        EXPECT_EQ(std::string_view(line.get(), key_length).substr(0, 31), row.key) << "the rows' keys are cut to 31";
        if (row.valsz == 1024) {
            EXPECT_EQ(line_value(line.get(), row.line.size(), key_length), row.value);
        }
    }
}

}  // namespace
