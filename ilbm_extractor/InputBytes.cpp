#include "InputBytes.h"

#include <cstring>

#include "host/host_services.h"

namespace iff {

namespace {

// Raises unless `count` bytes remain. The count is compared with what is left,
// never added to the position, so no count is large enough to wrap the test.
// On failure nothing is read and the position keeps its value.
void requireBytes(const InputBytes* input, uint32_t count) {
    if (count > bytesLeft(input)) badIFFError();
}

}  // namespace

uint32_t bytesLeft(const InputBytes* input) {
    if (input->curLocation >= input->endLocation) return 0;
    return input->endLocation - input->curLocation;
}

uint8_t getByte(InputBytes* input) {
    requireBytes(input, 1);
    return input->inputBytes[input->curLocation++];
}

uint16_t getShort(InputBytes* input) {
    requireBytes(input, 2);
    const uint8_t* p = input->inputBytes + input->curLocation;
    const uint16_t tmp = static_cast<uint16_t>((unsigned{p[0]} << 8u) | unsigned{p[1]});
    input->curLocation += 2;
    return tmp;
}

uint32_t getLong(InputBytes* input) {
    requireBytes(input, 4);
    const uint8_t* p = input->inputBytes + input->curLocation;
    const uint32_t tmp =
        (uint32_t{p[0]} << 24u) | (uint32_t{p[1]} << 16u) | (uint32_t{p[2]} << 8u) | uint32_t{p[3]};
    input->curLocation += 4;
    return tmp;
}

void getBytes(InputBytes* input, uint8_t* buf, uint32_t count) {
    requireBytes(input, count);
    if (count != 0) std::memcpy(buf, input->inputBytes + input->curLocation, count);
    input->curLocation += count;
}

void badIFFError() { host_raise("BadIFFFileException", "Can't read IFF file"); }

}  // namespace iff
