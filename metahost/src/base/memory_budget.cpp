/*
 * Counts reserved bytes under one lock and ties the host's file reads to that count through two
 * hooks. While the hooks are set, a read takes its import cost from the budget and the matching
 * hook gives it back. A limit of 0 turns waiting and counting off.
 */
#include "base/memory_budget.h"

#include "host/host_services.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <string>

namespace metahost {

void MemoryBudget::reserve(uint64_t bytes) {
    if (limit_ == 0) return;
    std::unique_lock guard(lock_);
    // An empty budget admits any size, or a request above the limit would wait for ever. With a
    // limit of 100 and 60 reserved, 40 more passes and 41 waits.
    freed_.wait(guard, [&] { return reserved_ == 0 || reserved_ + bytes <= limit_; });
    reserved_ += bytes;
}

bool MemoryBudget::try_reserve(uint64_t bytes) {
    if (limit_ == 0) return true;
    std::lock_guard guard(lock_);
    if (reserved_ != 0 && reserved_ + bytes > limit_) return false;
    reserved_ += bytes;
    return true;
}

// Does not wait, so it can carry the total past the limit; later reservations then wait until
// enough is released.
void MemoryBudget::add(uint64_t bytes) {
    if (limit_ == 0) return;
    std::lock_guard guard(lock_);
    reserved_ += bytes;
}

void MemoryBudget::release(uint64_t bytes) {
    if (limit_ == 0) return;
    {
        std::lock_guard guard(lock_);
        // Clamped, so releasing too much stops at zero instead of wrapping the unsigned count.
        reserved_ -= std::min(bytes, reserved_);
    }
    // Waiters ask for different amounts, so all wake and test whether theirs fits now.
    freed_.notify_all();
}

namespace {

constexpr uint64_t kUnknown = std::numeric_limits<uint64_t>::max();

// "MemAvailable:  123456 kB" from /proc/meminfo, in bytes.
uint64_t system_available() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024;
    }
    return kUnknown;
}

uint64_t number_in(const std::string& file) {
    std::ifstream in(file);
    uint64_t n = 0;
    return in >> n ? n : kUnknown;  // "max" reads as no number: no limit
}

// What this process's control group (v2) may still take.
uint64_t group_available() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // The version 2 entry looks like "0::/user.slice"; cutting three characters leaves the
        // path below the mount point.
        if (!line.starts_with("0::")) continue;
        const std::string dir = "/sys/fs/cgroup" + line.substr(3);
        const uint64_t max = number_in(dir + "/memory.max");
        const uint64_t current = number_in(dir + "/memory.current");
        if (max == kUnknown || current == kUnknown) return kUnknown;
        return max > current ? max - current : 0;
    }
    return kUnknown;
}

}  // namespace

namespace {

std::atomic<MemoryBudget*> counting{nullptr};
thread_local uint64_t heldHere = 0;  // what this thread's imports hold of the budget

void take_for_file(uint64_t size) {
    MemoryBudget* budget = counting.load();
    if (budget == nullptr) return;
    const uint64_t cost = import_cost(size);
    // A thread that already holds a share must not wait, since the bytes it waits for may be its
    // own.
    if (heldHere == 0) {
        budget->reserve(cost);
    } else {
        budget->add(cost);
    }
    heldHere += cost;
}

void give_back_for_file(uint64_t size) {
    MemoryBudget* budget = counting.load();
    if (budget == nullptr) return;
    const uint64_t cost = import_cost(size);
    heldHere -= std::min(cost, heldHere);
    budget->release(cost);
}

}  // namespace

CountedFileReads::CountedFileReads(MemoryBudget& budget) {
    // Stored before the hooks are set and cleared after they are removed, so a hook called in
    // between finds the budget.
    counting.store(&budget);
    host_set_file_memory_hooks(take_for_file, give_back_for_file);
}

CountedFileReads::~CountedFileReads() {
    host_set_file_memory_hooks(nullptr, nullptr);
    counting.store(nullptr);
}

uint64_t default_memory_budget() {
    const uint64_t available = std::min(system_available(), group_available());
    // kUnknown is the largest value, so the minimum picks whichever figure is known; with neither,
    // 0 means no limit.
    if (available == kUnknown) return 0;
    // 8 GiB available gives 4 GiB; 100 MiB would give 50, so the floor of 64 MiB applies.
    return std::max<uint64_t>(available / 2, uint64_t{64} << 20);
}

}  // namespace metahost
