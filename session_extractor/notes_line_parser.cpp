#include "notes_line_parser.h"

#include <cstring>

namespace {

// Copies the `length` bytes at `src`, cut to size - 1 of them, and
// terminates dst whenever size is not 0. Reads no further than it copies.
void copy_cut(char* dst, const char* src, size_t length, size_t size) {
    if (size == 0) return;
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

size_t line_key_length(const char* line, size_t length) {
    if (length == 0 || line[0] == '#') return kNoKey;
    // Keys are short: a byte at a time is quicker here than a call.
    for (size_t i = 0; i < length; ++i) {
        if (line[i] == ':') return i;
        if (line[i] == '\0') return kNoKey;  // the text ends before any colon
    }
    return kNoKey;
}

std::string_view line_value(const char* line, size_t length, size_t key_length) {
    const char* const after = line + key_length + 1;  // the byte after the colon
    const size_t rest = length - key_length - 1;
    const auto* nul = static_cast<const char*>(std::memchr(after, '\0', rest));
    size_t end = nul != nullptr ? static_cast<size_t>(nul - after) : rest;
    if (end > 0 && after[end - 1] == '\n') --end;
    // One byte after the colon is skipped, unless the colon ends the text.
    const size_t skip = end == 0 ? 0 : 1;
    return {after + skip, end - skip};
}

int32_t parse_line(char* buff, char* key, size_t keysz, char* value, size_t valsz) {
    if (buff[0] == '#') return -1;

    // The text ends at the first NUL: no byte before `len` is one.
    const size_t len = std::strlen(buff);
    const size_t key_length = line_key_length(buff, len);
    if (key_length != kNoKey) {
        // A key that does not fit is cut to keysz - 1 bytes. With the 32-byte
        // key buffer that is 31 bytes, far longer than any known key, so a cut
        // key never matches one.
        copy_cut(key, buff, key_length, keysz);
        const std::string_view v = line_value(buff, len, key_length);
        copy_cut(value, v.data(), v.size(), valsz);
    }
    if (len >= 1 && buff[len - 1] == '\n') buff[len - 1] = '\0';
    return key_length == kNoKey ? -1 : 0;
}
