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

int32_t parse_line(char* buff, char* key, size_t keysz, char* value, size_t valsz) {
    if (buff[0] == '#') return -1;

    // The text ends at the first NUL: no byte before `len` is one.
    size_t len = std::strlen(buff);
    if (len >= 1 && buff[len - 1] == '\n') {
        --len;
        buff[len] = '\0';
    }

    char* ptr = static_cast<char*>(std::memchr(buff, ':', len));
    if (ptr == nullptr) return -1;

    // A key that does not fit is cut to keysz - 1 bytes. With the 32-byte key
    // buffer that is 31 bytes, far longer than any known key, so a cut key
    // never matches one.
    copy_cut(key, buff, static_cast<size_t>(ptr - buff), keysz);

    // Skip the colon and the one byte after it; a colon that ends the line
    // leaves only the terminator to skip to.
    ptr += ptr[1] == '\0' ? 1 : 2;
    copy_cut(value, ptr, len - static_cast<size_t>(ptr - buff), valsz);
    return 0;
}
