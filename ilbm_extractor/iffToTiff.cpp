#include "iffToTiff.h"

#include <cstdlib>
#include <cstring>

#include "host/host_services.h"

namespace iff {

namespace {

bool isID(const IFFChunkHeader& header, const char* id) { return std::strncmp(header.chunkID, id, 4) == 0; }

// Moves `count` bytes on without reading them. A skip that reaches or passes the
// end stops at the end, which ends the chunk walk; comparing the count with the
// bytes left keeps the 32-bit position from wrapping.
void skipBytes(InputBytes* stream, uint64_t count) {
    if (count >= bytesLeft(stream)) {
        stream->curLocation = stream->endLocation;
    } else {
        stream->curLocation += static_cast<uint32_t>(count);
    }
}

// Reads `colorCount` = chunkSize / 3 triples (the count cut to 16 bits), then a
// pad byte when that count is odd; bytes of the chunk beyond the triples are
// left for the next chunk header. A table of 4-bit levels (every entry with
// zero low nibbles, or white) is widened to 8 bits. False: no memory.
bool readColorMap(InputBytes* stream, const IFFChunkHeader& header, IFFILBMInfo* pic, const IFFMemory& memory) {
    bool oldStyleImage = true;
    pic->colorCount = static_cast<uint16_t>(header.chunkSize / 3u);
    memory.release(pic->colorTable);
    pic->colorTable = static_cast<uint32_t*>(memory.allocate(std::size_t{pic->colorCount} * sizeof(uint32_t)));
    if (pic->colorTable == nullptr && pic->colorCount != 0) {
        pic->colorCount = 0;
        return false;
    }
    for (int32_t cnt = 0; cnt < pic->colorCount; ++cnt) {
        const uint32_t r = getByte(stream);
        const uint32_t g = getByte(stream);
        const uint32_t b = getByte(stream);
        pic->colorTable[cnt] = (r << 16u) | (g << 8u) | b;
    }
    if ((pic->colorCount & 1u) != 0) skipBytes(stream, 1);

    for (int32_t cnt = 0; cnt < pic->colorCount; ++cnt) {
        const uint32_t entry = pic->colorTable[cnt];
        if ((entry & 0x0F0F0Fu) != 0 && entry != 0xFFFFFFu) {
            oldStyleImage = false;
            break;
        }
    }
    if (oldStyleImage) {
        for (int32_t cnt = 0; cnt < pic->colorCount; ++cnt) {
            pic->colorTable[cnt] |= (pic->colorTable[cnt] & 0xF0F0F0u) >> 4u;
        }
    }
    return true;
}

// Copies the body's chunkSize bytes. The size is tested against the bytes left
// before anything is allocated, so a body claiming more than the data holds
// raises the read error without asking for memory. False: no memory.
bool readBody(InputBytes* stream, const IFFChunkHeader& header, IFFILBMInfo* pic, const IFFMemory& memory) {
    if (header.chunkSize > bytesLeft(stream)) badIFFError();
    pic->imageData = static_cast<uint8_t*>(memory.allocate(header.chunkSize));
    if (pic->imageData == nullptr && header.chunkSize != 0) return false;
    getBytes(stream, pic->imageData, header.chunkSize);
    return true;
}

// Everything one extraction acquires: the release scope, which owns the file
// buffer and the numbers, and the reader's buffers. Given back on every way
// out, the read error included: the buffers first, then the scope.
class Holdings {
public:
    explicit Holdings(const IFFMemory& memory) : memory_(memory), pool_(host_release_scope()) {}
    Holdings(const Holdings&) = delete;
    Holdings& operator=(const Holdings&) = delete;
    ~Holdings() {
        memory_.release(pic.colorTable);
        memory_.release(pic.imageData);
        host_release_scope_close(pool_);
    }

    IFFILBMInfo pic{};

private:
    const IFFMemory& memory_;
    HostObject* pool_;
};

}  // namespace

void* systemAllocate(std::size_t size) { return std::malloc(size); }
void systemRelease(void* block) { std::free(block); }

void getID(InputBytes* stream, char* str) {
    for (int i = 0; i < 4; ++i) str[i] = static_cast<char>(getByte(stream));
}

void getHeader(InputBytes* stream, IFFChunkHeader* header) {
    getID(stream, header->chunkID);
    header->chunkSize = getLong(stream);
}

void getBMHD(InputBytes* stream, IFFBitMapHeader* bmhd) {
    bmhd->w = getShort(stream);
    bmhd->h = getShort(stream);
    bmhd->x = static_cast<int16_t>(getShort(stream));
    bmhd->y = static_cast<int16_t>(getShort(stream));
    bmhd->nPlanes = static_cast<char>(getByte(stream));
    bmhd->masking = static_cast<char>(getByte(stream));
    bmhd->compression = static_cast<char>(getByte(stream));
    bmhd->pad1 = static_cast<char>(getByte(stream));
    bmhd->transparentColor = static_cast<int16_t>(getShort(stream));
    bmhd->xAspect = static_cast<char>(getByte(stream));
    bmhd->yAspect = static_cast<char>(getByte(stream));
    bmhd->pageWidth = static_cast<int16_t>(getShort(stream));
    bmhd->pageHeight = static_cast<int16_t>(getShort(stream));
}

int8_t readILBM(InputBytes* stream, IFFILBMInfo* pic, const IFFMemory& memory) {
    *pic = IFFILBMInfo{};
    IFFChunkHeader header{};
    getHeader(stream, &header);
    if (!isID(header, "FORM")) return 0;
    getID(stream, header.chunkID);  // the form type; the FORM size is not used
    if (!isID(header, "ILBM")) return 0;

    // The end of the data bounds the walk, not the FORM size.
    while (stream->curLocation < stream->endLocation) {
        getHeader(stream, &header);
        if (isID(header, "BODY")) {
            // Nothing behind the body is read.
            return readBody(stream, header, pic, memory) ? 1 : 0;
        }
        if (isID(header, "BMHD")) {
            getBMHD(stream, &pic->bmhd);  // 20 bytes, whatever chunkSize says
        } else if (isID(header, "CMAP")) {
            if (!readColorMap(stream, header, pic, memory)) return 0;
        } else if (isID(header, "CAMG")) {
            pic->viewMode = getLong(stream);  // 4 bytes, whatever chunkSize says
        } else {
            skipBytes(stream, uint64_t{header.chunkSize} + (header.chunkSize & 1u));
        }
    }
    return 0;
}

int32_t extractIffInfo(HostObject* path, HostObject* attributes, const IFFMemory& memory) {
    Holdings held(memory);
    HostObject* data = host_file_bytes(path);
    if (data == nullptr) return 0;
    const uint8_t* bytes = host_data_bytes(data);
    const std::size_t length = host_data_length(data);
    if (length > UINT32_MAX) return 0;  // beyond 32-bit positions; the host serves no such file

    InputBytes stream{bytes, 0, static_cast<uint32_t>(length)};
    if (!readILBM(&stream, &held.pic, memory)) return 0;

    HostObject* num = host_number_from_int(int32_t{held.pic.bmhd.w});
    host_dict_set(attributes, host_attr_pixel_width, num);
    num = host_number_from_int(int32_t{held.pic.bmhd.h});
    host_dict_set(attributes, host_attr_pixel_height, num);
    return 1;
}

}  // namespace iff

int32_t extract_iff_info(HostObject* path, HostObject* attributes) {
    return iff::extractIffInfo(path, attributes, iff::systemMemory);
}
