// The floor: what the machine needs just to open, read whole and close each
// file of a list, with nothing else done. Each thread reads into one buffer
// of its own that grows to the largest file and is reused, so no pass pays
// for fresh pages after the first.
//
// Usage: bench_floor [-j N] [--passes P] LIST
// Prints one line a pass: pass=I files=F bytes=B seconds=S files_per_s=R
// Exits 1 when a file cannot be opened or read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/full_io.h"
#include "support/tool_help.h"

namespace {

class Reader {
public:
    // The bytes read; -1 when the file cannot be opened or read.
    int64_t read_whole(const char* path) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st{};
        int64_t done = -1;
        if (::fstat(fd, &st) == 0) {
            const auto size = static_cast<size_t>(st.st_size);
            if (size > capacity_) {
                buffer_ = std::make_unique_for_overwrite<uint8_t[]>(size);
                capacity_ = size;
            }
            if (host::read_full(fd, buffer_.get(), size) == static_cast<ssize_t>(size)) done = static_cast<int64_t>(size);
        }
        ::close(fd);
        return done;
    }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_ = 0;
};

constexpr char kUsage[] = "usage: bench_floor [-j N] [--passes P] LIST";

[[noreturn]] void usage() {
    std::fprintf(stderr, "%s\n", kUsage);
    std::exit(2);
}

unsigned positive(const char* text) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v == 0 || v > 4096) usage();
    return static_cast<unsigned>(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (testsupport::answered_help(argc, argv, kUsage)) return 0;
    unsigned jobs = 1;
    unsigned passes = 1;
    const char* list_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
            jobs = positive(argv[++i]);
        } else if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passes = positive(argv[++i]);
        } else if (list_path == nullptr && argv[i][0] != '-') {
            list_path = argv[i];
        } else {
            usage();
        }
    }
    if (list_path == nullptr) usage();

    std::vector<std::string> paths;
    std::ifstream list(list_path);
    if (!list) {
        std::fprintf(stderr, "bench_floor: cannot read %s\n", list_path);
        return 1;
    }
    for (std::string line; std::getline(list, line);) {
        if (!line.empty()) paths.push_back(line);
    }

    std::vector<Reader> readers(jobs);
    for (unsigned pass = 1; pass <= passes; ++pass) {
        std::atomic<size_t> next{0};
        std::atomic<uint64_t> bytes{0};
        std::atomic<size_t> failed{0};
        auto work = [&](Reader& reader) {
            uint64_t mine = 0;
            for (size_t i = next++; i < paths.size(); i = next++) {
                const int64_t n = reader.read_whole(paths[i].c_str());
                if (n < 0) {
                    std::fprintf(stderr, "bench_floor: cannot read %s: %s\n", paths[i].c_str(), std::strerror(errno));
                    ++failed;
                } else {
                    mine += static_cast<uint64_t>(n);
                }
            }
            bytes += mine;
        };
        const auto start = std::chrono::steady_clock::now();
        if (jobs == 1) {
            work(readers[0]);
        } else {
            std::vector<std::thread> pool;
            for (auto& r : readers) pool.emplace_back(work, std::ref(r));
            for (auto& t : pool) t.join();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (failed > 0) return 1;
        std::printf("pass=%u files=%zu bytes=%llu seconds=%.6f files_per_s=%.1f\n", pass, paths.size(),
                    static_cast<unsigned long long>(bytes.load()), seconds,
                    seconds > 0 ? static_cast<double>(paths.size()) / seconds : 0.0);
    }
    return 0;
}
