// The IFF ILBM reader and the extraction that turns a picture's bitmap header
// into the host's pixel-width and pixel-height attributes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "InputBytes.h"
#include "importer_frame.h"

namespace iff {

struct IFFChunkHeader {
    char chunkID[4];     // four characters, not terminated
    uint32_t chunkSize;  // data bytes behind the header, without the pad byte
};

// The 20 bytes of a "BMHD" chunk, in file order.
struct IFFBitMapHeader {
    uint16_t w;  // width in pixels
    uint16_t h;  // height in pixels
    int16_t x;
    int16_t y;
    char nPlanes;
    char masking;
    char compression;
    char pad1;
    int16_t transparentColor;
    char xAspect;
    char yAspect;
    int16_t pageWidth;
    int16_t pageHeight;
};

// The reader's result. It owns colorTable and imageData; its holder frees both
// (through the same IFFMemory) whatever the reader answered or raised.
struct IFFILBMInfo {
    IFFBitMapHeader bmhd;   // the last bitmap header read; zero when none
    uint32_t* colorTable;   // 0x00RRGGBB entries of the last colour map; null when none
    uint16_t colorCount;    // entries in colorTable
    uint8_t* imageData;     // copy of the "BODY" data; null when none
    uint32_t viewMode;      // the last "CAMG" value; 0 when none
};

// Where colour tables and bodies come from and go back to. The extraction uses
// malloc and free; tests put in one that counts blocks and fails on demand.
struct IFFMemory {
    void* (*allocate)(std::size_t size);
    void (*release)(void* block);
};
void* systemAllocate(std::size_t size);
void systemRelease(void* block);
inline constexpr IFFMemory systemMemory{systemAllocate, systemRelease};

void getID(InputBytes* stream, char* str);
void getHeader(InputBytes* stream, IFFChunkHeader* header);
void getBMHD(InputBytes* stream, IFFBitMapHeader* bmhd);

// Walks the chunks of a "FORM" of type "ILBM" from the stream's start and
// answers 1 once it has copied the "BODY" data, 0 when the data is no such form
// or ends without a body. A read past the end raises BadIFFFileException.
// `pic` is cleared first, so it must hold no owned buffer. When an allocation
// fails the reader answers 0; the failed buffer stays null (a failed colour
// table also leaves colorCount 0) and what the record still holds is the
// holder's to free as on every other path.
int8_t readILBM(InputBytes* stream, IFFILBMInfo* pic, const IFFMemory& memory = systemMemory);

// extract_iff_info with the reader's memory given; tests pass a failing one.
int32_t extractIffInfo(HostObject* path, HostObject* attributes, const IFFMemory& memory);

}  // namespace iff

// Reads the file at `path` and, when it is an ILBM picture, sets its width and
// height under host_attr_pixel_width and host_attr_pixel_height (replacing
// earlier values) and answers 1; answers 0 and stores nothing otherwise. The
// read error passes through after everything acquired has been released.
PLUGIN_EXPORT int32_t extract_iff_info(HostObject* path, HostObject* attributes);
