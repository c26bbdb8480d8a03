// The bitmap header of the benchmark pictures: the shared ILBM byte builders
// with the aspect and page size that a paint program of the time would write.
#pragma once

#include <algorithm>
#include <cstdint>

#include "support/ilbm_bytes.h"

namespace bench {

using namespace ilbmbytes;  // Bytes, append, chunk, u16, u32, form_head

inline Bytes bitmap_header(uint32_t width, uint32_t height, uint32_t planes, uint8_t compression,
                           uint8_t masking = 0) {
    return ilbmbytes::bitmap_header({.width = width,
                                     .height = height,
                                     .planes = static_cast<uint8_t>(planes),
                                     .masking = masking,
                                     .compression = compression,
                                     .aspectX = static_cast<uint8_t>(width >= 640 ? 20 : 10),
                                     .aspectY = 11,
                                     .pageWidth = std::max<uint32_t>(width, 320),
                                     .pageHeight = std::max<uint32_t>(height, 200)});
}

}  // namespace bench
