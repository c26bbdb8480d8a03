// Micro-benchmarks of the notes line parser on the kinds of lines notes
// files hold. The parser strips the line feed in place, so every iteration
// copies the line into the read buffer first, as the reading loop's fgets does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "notes_line_parser.h"

namespace {

constexpr size_t kLineSize = 1024;
constexpr size_t kKeySize = 32;

struct LineKind {
    const char* name;
    std::string line;
};

const std::vector<LineKind>& kinds() {
    static const std::vector<LineKind> k = {
        {"comment", "# crash in the loader, second try\n"},
        {"known_key", "session: loader crash 2\n"},
        {"other_key", "time: 10:30:15\n"},
        {"no_colon", "free text without a separator\n"},
        {"long_value", "notes: " + std::string(900, 'x') + "\n"},
        {"long_key", std::string(40, 'k') + ": x\n"},
    };
    return k;
}

void BM_ParseLine(benchmark::State& state) {
    const std::string& line = kinds()[static_cast<size_t>(state.range(0))].line;
    char buff[kLineSize];
    char key[kKeySize];
    char value[kLineSize];
    for (auto _ : state) {
        std::memcpy(buff, line.c_str(), line.size() + 1);
        benchmark::DoNotOptimize(parse_line(buff, key, sizeof key, value, sizeof value));
        benchmark::ClobberMemory();
    }
    state.SetLabel(kinds()[static_cast<size_t>(state.range(0))].name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ParseLine)->Name("parse_line")->ArgName("kind")->DenseRange(0, 5);

// A notes file's worth of mixed lines (26), one parse per line.
void BM_ParseNotesFile(benchmark::State& state) {
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i) {
        for (const auto& k : kinds()) {
            if (std::strcmp(k.name, "long_value") != 0 || i == 0) lines.push_back(k.line);
        }
    }
    char buff[kLineSize];
    char key[kKeySize];
    char value[kLineSize];
    for (auto _ : state) {
        for (const auto& line : lines) {
            std::memcpy(buff, line.c_str(), line.size() + 1);
            benchmark::DoNotOptimize(parse_line(buff, key, sizeof key, value, sizeof value));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_ParseNotesFile)->Name("parse_line/notes_file");

}  // namespace
