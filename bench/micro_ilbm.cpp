// Micro-benchmarks of the ILBM byte stream and reader over pictures held in
// memory: no file system, no host, just the parsing and the body copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>

#include "iffToTiff.h"
#include "picture_header.h"

namespace {

using namespace bench;  // the ILBM byte builders and the benchmark's bitmap header

iff::InputBytes stream_over(const Bytes& data) { return {data.data(), 0, static_cast<uint32_t>(data.size())}; }

Bytes counting_bytes(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 131u);
    return b;
}

// getByte, getShort and getLong over 64 KiB, one value at a time.
template <class Value, Value (*read)(iff::InputBytes*)>
void BM_StreamRead(benchmark::State& state) {
    const Bytes data = counting_bytes(64 * 1024);
    for (auto _ : state) {
        iff::InputBytes s = stream_over(data);
        Value sum = 0;
        while (iff::bytesLeft(&s) >= sizeof(Value)) sum = static_cast<Value>(sum + read(&s));
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_StreamRead<uint8_t, iff::getByte>)->Name("stream/getByte");
BENCHMARK(BM_StreamRead<uint16_t, iff::getShort>)->Name("stream/getShort");
BENCHMARK(BM_StreamRead<uint32_t, iff::getLong>)->Name("stream/getLong");

// getBytes of one run into a buffer that is reused: the copy alone.
void BM_StreamGetBytes(benchmark::State& state) {
    const auto size = static_cast<uint32_t>(state.range(0));
    const Bytes data = counting_bytes(size);
    Bytes into(size);
    for (auto _ : state) {
        iff::InputBytes s = stream_over(data);
        iff::getBytes(&s, into.data(), size);
        benchmark::DoNotOptimize(into.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_StreamGetBytes)->Name("stream/getBytes")->RangeMultiplier(16)->Range(64, 64 << 20);

// A picture as the corpus has them: header, colour map, view mode, painter
// settings and a body of `body` bytes.
Bytes picture(uint32_t planes, uint32_t body, bool old_style_colours) {
    Bytes chunks;
    append(chunks, chunk("BMHD", bitmap_header(320, 200, planes, 1)));
    if (planes <= 8) {
        Bytes cmap;
        for (uint32_t i = 0; i < (3u << planes); ++i) {
            const auto c = static_cast<uint8_t>(i * 37u);
            cmap.push_back(old_style_colours ? static_cast<uint8_t>(c & 0xF0) : c);
        }
        append(chunks, chunk("CMAP", cmap));
    }
    Bytes camg;
    append(camg, u32(0x8004));
    append(chunks, chunk("CAMG", camg));
    append(chunks, chunk("DPPS", Bytes(110, 7)));
    Bytes all = form_head(chunks, body);
    const Bytes bytes = counting_bytes(body);
    all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

void release(iff::IFFILBMInfo& pic, const iff::IFFMemory& memory) {
    memory.release(pic.colorTable);
    memory.release(pic.imageData);
}

// One block per kind (colour table, body), kept between calls: the reader's
// walk and copy into pages that are already there.
struct KeptBlocks {
    static inline void* blocks[2] = {nullptr, nullptr};
    static inline size_t sizes[2] = {0, 0};
    static inline int next = 0;
    static void* allocate(size_t size) {
        const int i = next++ % 2;
        if (sizes[i] < size) {
            std::free(blocks[i]);
            blocks[i] = std::malloc(size);
            sizes[i] = size;
        }
        return blocks[i];
    }
    static void release(void*) {}
    static void reset() {
        for (auto*& b : blocks) std::free(std::exchange(b, nullptr));
        sizes[0] = sizes[1] = 0;
        next = 0;
    }
};
constexpr iff::IFFMemory kKeptMemory{KeptBlocks::allocate, KeptBlocks::release};

// The reader with its colour table and body from malloc, as the plug-in runs
// it, or from kept blocks. Bodies above the allocator's mapping threshold
// come from malloc as fresh pages on every call; the gap between the two is
// what faulting those pages in costs.
template <bool kKept>
void BM_ReadILBM(benchmark::State& state) {
    const iff::IFFMemory& memory = kKept ? kKeptMemory : iff::systemMemory;
    const Bytes data = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)), false);
    {
        // Once untimed, so that the kept blocks are there before the first timed call.
        KeptBlocks::next = 0;
        iff::InputBytes s = stream_over(data);
        iff::IFFILBMInfo pic;
        iff::readILBM(&s, &pic, memory);
        release(pic, memory);
    }
    for (auto _ : state) {
        KeptBlocks::next = 0;
        iff::InputBytes s = stream_over(data);
        iff::IFFILBMInfo pic;
        benchmark::DoNotOptimize(iff::readILBM(&s, &pic, memory));
        release(pic, memory);
    }
    KeptBlocks::reset();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// Everyday pictures up to the largest, then the large ones.
void picture_sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"planes", "body"})
        ->Args({5, 24 << 10})
        ->Args({8, 300 << 10})
        ->Args({24, 3 << 20})
        ->Args({8, 8 << 20})
        ->Args({8, 64 << 20});
}
BENCHMARK(BM_ReadILBM<false>)->Name("readILBM/malloc")->Apply(picture_sizes);
BENCHMARK(BM_ReadILBM<true>)->Name("readILBM/kept_blocks")->Apply(picture_sizes);

// The chunk walk and colour map alone: an empty body, and a 256-entry map
// with and without the 4-bit colour widening.
void BM_ReadILBMHeaderOnly(benchmark::State& state) {
    const Bytes data = picture(8, 0, state.range(0) != 0);
    for (auto _ : state) {
        iff::InputBytes s = stream_over(data);
        iff::IFFILBMInfo pic;
        benchmark::DoNotOptimize(iff::readILBM(&s, &pic));
        release(pic, iff::systemMemory);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReadILBMHeaderOnly)->Name("readILBM/headers_only")->ArgName("old_style_colours")->Arg(0)->Arg(1);

// Many small chunks that the reader skips before the body.
void BM_ReadILBMSkips(benchmark::State& state) {
    Bytes chunks;
    append(chunks, chunk("BMHD", bitmap_header(320, 200, 4, 1)));
    for (int64_t i = 0; i < state.range(0); ++i) append(chunks, chunk("CRNG", Bytes(8, 1)));
    const Bytes data = form_head(chunks, 0);
    for (auto _ : state) {
        iff::InputBytes s = stream_over(data);
        iff::IFFILBMInfo pic;
        benchmark::DoNotOptimize(iff::readILBM(&s, &pic));
        release(pic, iff::systemMemory);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadILBMSkips)->Name("readILBM/skipped_chunks")->ArgName("chunks")->Arg(4)->Arg(1024);

}  // namespace
