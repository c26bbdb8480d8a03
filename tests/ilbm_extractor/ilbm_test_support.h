// Helpers for the ILBM reader's tests: byte fixtures, the read-error check,
// and memory for the reader that counts blocks and fails on demand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/host_error.h"
#include "host/host_services.h"
#include "iffToTiff.h"
#include "support/host_text.h"
#include "support/ilbm_bytes.h"
#include "support/temp_dir.h"

namespace ilbmtest {

using ilbmbytes::Bytes;
using ilbmbytes::cat;
using ilbmbytes::kForm;  // "FORM", a size the reader does not use, "ILBM"

// Expects `action` to raise the read error, reported at the caller's line.
template <class Action>
void expect_read_error(const char* file, int line, Action&& action) {
    ::testing::ScopedTrace trace(file, line, "expected the read error");
    try {
        action();
        ADD_FAILURE() << "no error was raised";
    } catch (const host::HostError& e) {
        EXPECT_EQ(e.name(), "BadIFFFileException");
        EXPECT_EQ(e.reason(), "Can't read IFF file");
    }
}
#define EXPECT_READ_ERROR(statement) ::ilbmtest::expect_read_error(__FILE__, __LINE__, [&] { statement; })

// Memory for the reader: counts the blocks it hands out and still holds, and
// answers null to the request numbered `failAt` (1 is the first; 0 never).
// One instance at a time; the state is reset when it is made.
class CountingMemory {
public:
    explicit CountingMemory(int64_t failAt = 0) { state() = State{0, 0, failAt}; }
    CountingMemory(const CountingMemory&) = delete;
    CountingMemory& operator=(const CountingMemory&) = delete;

    const iff::IFFMemory& hooks() const { return kHooks; }
    int64_t held() const { return state().held; }
    int64_t requests() const { return state().requests; }

private:
    struct State {
        int64_t held;
        int64_t requests;
        int64_t failAt;
    };
    static State& state() {
        static State s{};
        return s;
    }
    static void* allocate(std::size_t size) {
        State& s = state();
        if (++s.requests == s.failAt) return nullptr;
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block != nullptr) ++s.held;
        return block;
    }
    static void release(void* block) {
        if (block == nullptr) return;
        --state().held;
        std::free(block);
    }
    static constexpr iff::IFFMemory kHooks{allocate, release};
};

// The number stored under `key`, or -1 when there is none.
inline int64_t stored_number(HostObject* dict, HostObject* key) {
    HostObject* value = host_dict_get(dict, testsupport::text_of(key).c_str());
    return value == nullptr ? -1 : host_number_value(value);
}

// Blocks a record owns, for comparing with what the memory still holds.
inline int64_t owned_blocks(const iff::IFFILBMInfo& pic) {
    return (pic.colorTable != nullptr ? 1 : 0) + (pic.imageData != nullptr ? 1 : 0);
}

// Fragments shared by the fixtures. Sizes are non-square, so a swapped width
// and height cannot pass.
inline const Bytes kBmhd300x200 = {
    'B', 'M', 'H', 'D', 0, 0, 0, 20, /* chunk size */
    0x01, 0x2C, /* w = 300 */ 0x00, 0xC8, /* h = 200 */
    0, 0, 0, 0, /* x, y */ 4, 0, 1, 0, /* planes, masking, compression, pad */
    0, 0, /* transparent colour */ 10, 11, /* aspect */ 0x01, 0x40, 0x00, 0xC8 /* page 320 x 200 */};
inline const Bytes kEmptyBody = {'B', 'O', 'D', 'Y', 0, 0, 0, 0 /* chunk size */};

}  // namespace ilbmtest
