// Fuzz target: the ILBM reader over raw bytes, then the byte stream's reads
// driven by the same bytes and checked against a plain model of them.
//
// Reader checks: the answer is 0 or 1, or the read error; an answer of 1 has
// just copied a "BODY" whose header and bytes lie right before the stream's
// position; the colour table matches its count and holds 24-bit entries; and
// once the holder frees the record's buffers no block the reader took is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz_support.h"
#include "iffToTiff.h"

namespace {

// The reader's memory: malloc and free, remembering each live block's size.
std::map<void*, size_t>& blocks() {
    static std::map<void*, size_t> live;
    return live;
}
void* allocate(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    FUZZ_CHECK(block != nullptr);
    blocks()[block] = size;
    return block;
}
void release(void* block) {
    if (block == nullptr) return;
    FUZZ_CHECK(blocks().erase(block) == 1);  // only blocks it was given, once each
    std::free(block);
}
constexpr iff::IFFMemory kMemory{allocate, release};

uint32_t big_endian(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The entries are filled only when the reader answered: a read error inside a
// colour map leaves the rest of its table unwritten.
void check_record(const iff::IFFILBMInfo& pic, bool answered) {
    if (pic.colorTable != nullptr) {
        const auto it = blocks().find(pic.colorTable);
        FUZZ_CHECK(it != blocks().end());
        FUZZ_CHECK(it->second == size_t{pic.colorCount} * sizeof(uint32_t));
        for (size_t i = 0; answered && i < pic.colorCount; ++i) FUZZ_CHECK(pic.colorTable[i] <= 0xFFFFFFu);
    } else {
        FUZZ_CHECK(pic.colorCount == 0);
    }
}

void check_reader(const uint8_t* data, size_t size) {
    iff::InputBytes stream{data, 0, static_cast<uint32_t>(size)};
    iff::IFFILBMInfo pic{};
    int answer = -1;
    try {
        answer = iff::readILBM(&stream, &pic, kMemory);
        FUZZ_CHECK(answer == 0 || answer == 1);
    } catch (const host::HostError& e) {
        fuzzsupport::expect_read_error(e);
    }
    check_record(pic, answer != -1);

    if (answer == 1) {
        FUZZ_CHECK(size >= 20 && std::memcmp(data, "FORM", 4) == 0 && std::memcmp(data + 8, "ILBM", 4) == 0);
        FUZZ_CHECK(pic.imageData != nullptr);
        const size_t bodySize = blocks().at(pic.imageData);
        const size_t end = stream.curLocation;
        FUZZ_CHECK(end <= size && end >= 20 + bodySize);
        const uint8_t* header = data + end - bodySize - 8;
        FUZZ_CHECK(std::memcmp(header, "BODY", 4) == 0 && big_endian(header + 4) == bodySize);
        FUZZ_CHECK(std::memcmp(pic.imageData, data + end - bodySize, bodySize) == 0);
    } else if (answer == 0) {
        FUZZ_CHECK(pic.imageData == nullptr);
    }

    release(pic.colorTable);
    release(pic.imageData);
    FUZZ_CHECK(blocks().empty());  // a replaced colour table was freed by the reader
}

// The stream model: a read of n bytes succeeds when n is at most the bytes
// remaining (none at or past the end, so only a read of 0 bytes succeeds
// there) and then yields the bytes in big-endian order; a failed read raises
// and leaves the position alone.
struct Script {
    const uint8_t* data;
    size_t size;
    size_t next = 0;
    bool more() const { return next < size; }
    uint8_t byte() { return next < size ? data[next++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
};

// Answers whether the read raised.
template <class Read>
bool expect_read(iff::InputBytes& stream, uint64_t n, Read&& read) {
    const uint32_t before = stream.curLocation;
    const uint64_t remaining = before < stream.endLocation ? stream.endLocation - before : 0;
    const bool fits = n <= remaining;
    try {
        read(before);
        FUZZ_CHECK(fits);
        FUZZ_CHECK(stream.curLocation == before + n);
        return false;
    } catch (const host::HostError& e) {
        fuzzsupport::expect_read_error(e);
        FUZZ_CHECK(!fits);
        FUZZ_CHECK(stream.curLocation == before);
        return true;
    }
}

void check_stream(const uint8_t* data, size_t size) {
    iff::InputBytes stream{data, 0, static_cast<uint32_t>(size)};
    Script script{data, size};
    // Raising is slow, so a script stops at its fourth read error.
    int raised = 0;
    for (int op = 0; op < 64 && raised < 4 && script.more(); ++op) {
        switch (script.byte() % 6) {
            case 0:
                raised += expect_read(stream, 1, [&](uint32_t at) { FUZZ_CHECK(iff::getByte(&stream) == data[at]); });
                break;
            case 1:
                raised += expect_read(stream, 2, [&](uint32_t at) {
                    FUZZ_CHECK(iff::getShort(&stream) == (unsigned{data[at]} << 8 | data[at + 1]));
                });
                break;
            case 2:
                raised += expect_read(stream, 4, [&](uint32_t at) { FUZZ_CHECK(iff::getLong(&stream) == big_endian(data + at)); });
                break;
            case 3: {
                // Counts up to the largest 32-bit one; the destination has room
                // only for what remains, so a copy that should have raised overflows it.
                const uint32_t count = script.byte() & 1 ? script.word() : script.byte();
                std::vector<uint8_t> into(std::min<uint64_t>(count, iff::bytesLeft(&stream)) + 1, 0xA5);
                raised += expect_read(stream, count, [&](uint32_t at) {
                    iff::getBytes(&stream, into.data(), count);
                    FUZZ_CHECK(count == 0 || std::memcmp(into.data(), data + at, count) == 0);
                });
                FUZZ_CHECK(into.back() == 0xA5);
                break;
            }
            case 4:
                // The reader's skip moves the position directly, also past the end.
                stream.curLocation += script.byte();
                break;
            default:
                FUZZ_CHECK(iff::bytesLeft(&stream) == (stream.curLocation < size ? size - stream.curLocation : 0));
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    check_reader(data, size);
    check_stream(data, size);
    return 0;
}
