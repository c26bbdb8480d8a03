// What the imports running at once may hold in memory: each reserves an
// estimate for its file before it starts and gives it back when done, and
// waits while the reservations would pass the budget. A file larger than
// the whole budget runs once nothing else holds any, so it waits for memory
// rather than failing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace metahost {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}  // 0: no limit

    // Waits until `bytes` fit beside what is reserved (or nothing is), then
    // reserves them.
    void reserve(uint64_t bytes);
    // Reserves `bytes` when they fit now (or nothing is reserved); false,
    // reserving nothing, when they would have to wait.
    bool try_reserve(uint64_t bytes);
    // Reserves `bytes` at once, fitting or not: for a holder that would
    // otherwise wait for itself.
    void add(uint64_t bytes);
    void release(uint64_t bytes);

    uint64_t limit() const { return limit_; }

private:
    const uint64_t limit_;
    std::mutex lock_;
    std::condition_variable freed_;
    uint64_t reserved_ = 0;
};

// One reservation for as long as it lives.
class Reservation {
public:
    Reservation(MemoryBudget& budget, uint64_t bytes) : budget_(budget), bytes_(bytes) { budget_.reserve(bytes_); }
    // Takes over `bytes` already reserved.
    Reservation(MemoryBudget& budget, uint64_t bytes, std::adopt_lock_t) : budget_(budget), bytes_(bytes) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { budget_.release(bytes_); }

private:
    MemoryBudget& budget_;
    uint64_t bytes_;
};

// An import holds about twice its file: the whole file, and what the
// importer makes of it (a picture's body copied out, for one).
inline uint64_t import_cost(uint64_t file_size) { return 2 * file_size; }

// While it lives, the files that importers in this process take whole from
// the host (host_file_bytes) are counted against `budget`, at the import
// cost of each: a thread waits before its importer gets a file's bytes while
// they do not fit, unless it holds some already (it would wait for itself).
// Files an importer reads itself cost nothing. One at a time per process.
class CountedFileReads {
public:
    explicit CountedFileReads(MemoryBudget& budget);
    CountedFileReads(const CountedFileReads&) = delete;
    CountedFileReads& operator=(const CountedFileReads&) = delete;
    ~CountedFileReads();
};

// Half of the memory available now: the system's, or the control group's
// limit when that is lower.
uint64_t default_memory_budget();

}  // namespace metahost
