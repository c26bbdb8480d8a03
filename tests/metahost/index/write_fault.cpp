// A test library preloaded into metahost: faults at the Nth write to the
// index (a file whose name ends in ".db" or ".db-wal"), as set by
// WRITE_FAULT:
//   kill:N   the Nth write puts down half its bytes, then the process is
//            killed with SIGKILL (a torn write, as a crash leaves it);
//   full:N   the Nth write and every later one fail with ENOSPC.
//   count    no fault; the number of such writes is printed at exit.
// With -j 1 and --in-process the writes come in the same order every run, so
// a kill point is reproducible.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Mode { None, Kill, Full, Count };

struct Setting {
    Mode mode = Mode::None;
    long at = 0;
};

Setting setting() {
    static const Setting s = [] {
        Setting out;
        const char* v = std::getenv("WRITE_FAULT");
        if (v == nullptr) return out;
        if (std::strncmp(v, "kill:", 5) == 0) out = {Mode::Kill, std::atol(v + 5)};
        if (std::strncmp(v, "full:", 5) == 0) out = {Mode::Full, std::atol(v + 5)};
        if (std::strcmp(v, "count") == 0) out.mode = Mode::Count;
        return out;
    }();
    return s;
}

std::atomic<long> writes{0};

bool index_file(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string name(target, static_cast<size_t>(n));
    return name.ends_with(".db") || name.ends_with(".db-wal");
}

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);

// Answers whether the call goes on; `bytes` may be cut for a torn write.
bool before_write(int fd, size_t& bytes, bool& kill_after) {
    const Setting s = setting();
    if (s.mode == Mode::None || !index_file(fd)) return true;
    const long n = ++writes;
    if (s.mode == Mode::Full && n >= s.at) {
        errno = ENOSPC;
        return false;
    }
    if (s.mode == Mode::Kill && n == s.at) {
        bytes /= 2;
        kill_after = true;
    }
    return true;
}

struct Report {
    ~Report() {
        if (setting().mode == Mode::Count) std::fprintf(stderr, "index writes: %ld\n", writes.load());
    }
} report;

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
    static const auto real = reinterpret_cast<PwriteFn>(::dlsym(RTLD_NEXT, "pwrite64"));
    bool kill_after = false;
    if (!before_write(fd, count, kill_after)) return -1;
    const ssize_t done = count == 0 ? 0 : real(fd, buf, count, offset);
    if (kill_after) ::kill(::getpid(), SIGKILL);
    return done;
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) { return pwrite64(fd, buf, count, offset); }

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* buf, size_t count) {
    static const auto real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    bool kill_after = false;
    if (!before_write(fd, count, kill_after)) return -1;
    const ssize_t done = count == 0 ? 0 : real(fd, buf, count);
    if (kill_after) ::kill(::getpid(), SIGKILL);
    return done;
}
