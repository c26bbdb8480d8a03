/*
 * Fills the frame byte by byte with shifts, little-endian on every host.
 */
#include "sandbox/killed_frame.h"

namespace metahost {

void killed_frame(uint8_t (&frame)[kKilledFrameSize], KillCause cause, uint32_t detail) {
    // The length leaves out its own four bytes: 10 - 4 = 6.
    const uint32_t body = kKilledFrameSize - 4;
    for (unsigned i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(body >> (8 * i));
    frame[4] = kKilledMessage;
    frame[5] = static_cast<uint8_t>(cause);
    for (unsigned i = 0; i < 4; ++i) frame[6 + i] = static_cast<uint8_t>(detail >> (8 * i));
}

}  // namespace metahost
