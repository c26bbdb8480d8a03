#include "notes_line_parser.h"

#include <cstring>

namespace {

// Copies at most size - 1 bytes of src, stopping at its terminator, and
// terminates dst whenever size is not 0. Unlike strlcpy it reads no further
// than it copies, so it never walks the rest of src.
void copy_bounded(char* dst, const char* src, size_t size) {
    if (size == 0) return;
    size_t i = 0;
    for (; i < size - 1 && src[i] != '\0'; ++i) dst[i] = src[i];
    dst[i] = '\0';
}

}  // namespace

int32_t parse_line(char* buff, char* key, size_t keysz, char* value, size_t valsz) {
    if (buff[0] == '#') return -1;

    // Lines come from reads of at most 1023 bytes, so the length fits.
    int32_t len = static_cast<int32_t>(std::strlen(buff));
    if (len >= 1 && buff[len - 1] == '\n') {
        --len;
        buff[len] = '\0';
    }

    char* ptr = std::strchr(buff, ':');
    if (ptr == nullptr) return -1;

    // A key that does not fit is cut to keysz - 1 bytes. With the 32-byte key
    // buffer that is 31 bytes, far longer than any known key, so a cut key
    // never matches one.
    const size_t n = static_cast<size_t>(ptr - buff);
    const int32_t copy_len = n < keysz ? static_cast<int32_t>(n + 1) : static_cast<int32_t>(keysz);
    copy_bounded(key, buff, static_cast<size_t>(copy_len));

    // Skip the colon and the one byte after it; a colon that ends the line
    // leaves only the terminator to skip to.
    ptr += ptr[1] == '\0' ? 1 : 2;
    copy_bounded(value, ptr, valsz);
    return 0;
}
