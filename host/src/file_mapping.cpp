#include "file_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace host::detail {

namespace {

// Mappings live at once, at most; a file beyond them is read instead.
constexpr int kSlots = 256;

// One guarded mapping. `start` is set last and cleared first, so the signal
// handler sees either nothing or a whole entry.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> length{0};
    std::atomic<bool> shrank{false};
};

Slot slots[kSlots];
uintptr_t pageSize = 4096;
struct sigaction previousAction{};

void pass_on(int signal, siginfo_t* info, void* context) {
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
    } else {
        // The default action: put it back; the faulting access runs again
        // and the kernel ends the process as if no handler had been there.
        ::sigaction(SIGBUS, &previousAction, nullptr);
    }
}

void on_sigbus(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& s : slots) {
        const uintptr_t start = s.start.load(std::memory_order_acquire);
        const size_t length = s.length.load(std::memory_order_relaxed);
        if (start == 0 || address < start || address - start >= length) continue;
        // The file lost the bytes behind this page: the rest of the mapping
        // becomes zero pages, and the read that faulted runs again on them.
        const uintptr_t page = address & ~(pageSize - 1);
        const size_t rest = (start + length - page + pageSize - 1) & ~(pageSize - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), rest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                             -1, 0);
        if (zeros == MAP_FAILED) break;
        s.shrank.store(true, std::memory_order_relaxed);
        return;
    }
    pass_on(signal, info, context);
}

bool install_handler() {
    pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action{};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previousAction) == 0;
}

int take_slot() {
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (slots[i].taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) return i;
    }
    return -1;
}

}  // namespace

FileMapping map_file(int fd, size_t length) {
    static std::once_flag once;
    static bool guarded = false;
    std::call_once(once, [] { guarded = install_handler(); });
    FileMapping m;
    if (!guarded || length == 0) return m;
    const int slot = take_slot();
    if (slot < 0) return m;
    // MAP_POPULATE: the page cache's pages are mapped now, in one call,
    // rather than fault by fault while the importer reads.
    void* bytes = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (bytes == MAP_FAILED) {
        slots[slot].taken.store(false, std::memory_order_release);
        return m;
    }
    Slot& s = slots[slot];
    s.shrank.store(false, std::memory_order_relaxed);
    s.length.store(length, std::memory_order_relaxed);
    s.start.store(reinterpret_cast<uintptr_t>(bytes), std::memory_order_release);
    m.bytes = static_cast<uint8_t*>(bytes);
    m.length = length;
    m.slot = slot;
    return m;
}

bool unmap_file(FileMapping& mapping) {
    if (mapping.bytes == nullptr) return false;
    Slot& s = slots[mapping.slot];
    s.start.store(0, std::memory_order_release);
    const bool shrank = s.shrank.load(std::memory_order_relaxed);
    ::munmap(mapping.bytes, mapping.length);
    s.taken.store(false, std::memory_order_release);
    mapping = FileMapping{};
    return shrank;
}

}  // namespace host::detail
