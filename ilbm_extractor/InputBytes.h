// A read cursor over one file's bytes, held whole in memory. Numbers are
// big-endian and composed byte by byte, so results do not depend on the host's
// byte order. Every read tests its bounds first: one that would pass the end
// raises BadIFFFileException ("Can't read IFF file") and does not return.
#pragma once

#include <cstdint>

namespace iff {

// Filled directly by whoever lays it over a buffer: the buffer, 0, its length.
// The stream owns nothing; the buffer outlives every read.
struct InputBytes {
    const uint8_t* inputBytes;  // the first byte of the buffer
    uint32_t curLocation;       // index of the next byte to read; may pass the end after a skip
    uint32_t endLocation;       // number of bytes in the buffer
};

// The bytes still to read: none at or past the end. Cannot wrap.
uint32_t bytesLeft(const InputBytes* input);

uint8_t getByte(InputBytes* input);
uint16_t getShort(InputBytes* input);
uint32_t getLong(InputBytes* input);
// Copies `count` bytes into `buf`, which has room for them.
void getBytes(InputBytes* input, uint8_t* buf, uint32_t count);

// Raises the read error; the only host service the stream calls.
[[noreturn]] void badIFFError();

}  // namespace iff
