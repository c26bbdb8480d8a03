// Fuzz target: the notes line parser on one line, checked against the model,
// and the split in place on the same line.
//
// Input: a byte choosing the key buffer's size, a byte choosing the value
// buffer's size, then the line (at most 1023 bytes, as one read takes; NUL
// bytes allowed). The line, the key and the value each sit in a heap block of
// exactly their size, so a sanitizer build sees any access past them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "notes_line_parser.h"
#include "notes_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Mostly the importer's own sizes, otherwise small ones that cut.
    const size_t keysz = data[0] & 0x80 ? 32 : 1 + (data[0] & 0x3F);
    const size_t valsz = data[1] & 0x80 ? 1024 : 1 + (data[1] & 0x7F);
    const std::string line(reinterpret_cast<const char*>(data + 2), std::min<size_t>(size - 2, 1023));

    auto buff = std::make_unique<char[]>(line.size() + 1);
    std::memcpy(buff.get(), line.c_str(), line.size() + 1);
    auto key = std::make_unique<char[]>(keysz);
    auto value = std::make_unique<char[]>(valsz);
    std::memset(key.get(), 0x5A, keysz);
    std::memset(value.get(), 0x5B, valsz);

    const std::string text(line.c_str());  // up to the first NUL
    const notesmodel::Parsed expected = notesmodel::parse(text, valsz);

    // The split in place, on the whole line with its length (in a block of
    // exactly that size), agrees with the model's uncut key and value.
    auto exact = std::make_unique<char[]>(line.size());
    std::memcpy(exact.get(), line.data(), line.size());
    const size_t key_length = line_key_length(exact.get(), line.size());
    FUZZ_CHECK((key_length != kNoKey) == (expected.result == 0));
    if (key_length != kNoKey) {
        const notesmodel::Parsed whole = notesmodel::parse(text, 1024);
        FUZZ_CHECK(whole.key == std::string_view(exact.get(), key_length));
        FUZZ_CHECK(whole.value == line_value(exact.get(), line.size(), key_length));
    }

    const int32_t result = parse_line(buff.get(), key.get(), keysz, value.get(), valsz);

    FUZZ_CHECK(result == expected.result);
    // The text before the terminator is the model's; the bytes behind it are untouched.
    FUZZ_CHECK(std::strlen(buff.get()) == expected.buffAfter.size());
    FUZZ_CHECK(expected.buffAfter.compare(0, std::string::npos, buff.get()) == 0);
    const size_t behind = expected.buffAfter.size() + 1;
    FUZZ_CHECK(std::memcmp(buff.get() + behind, line.data() + behind, line.size() + 1 - behind) == 0);

    if (result == 0) {
        FUZZ_CHECK(std::memchr(key.get(), '\0', keysz) != nullptr);
        FUZZ_CHECK(std::memchr(value.get(), '\0', valsz) != nullptr);
        FUZZ_CHECK(notesmodel::key_fits(key.get(), expected.key, keysz));
        FUZZ_CHECK(expected.value == value.get());
    } else {
        // Neither buffer is written.
        for (size_t i = 0; i < keysz; ++i) FUZZ_CHECK(key[i] == 0x5A);
        for (size_t i = 0; i < valsz; ++i) FUZZ_CHECK(value[i] == 0x5B);
    }
    return 0;
}
