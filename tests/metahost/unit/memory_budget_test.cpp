// The run's memory budget: what does not fit waits for what is given back,
// and a reservation larger than the whole budget still runs, alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/host_handles.h"
#include "base/memory_budget.h"
#include "support/temp_dir.h"

namespace metahost {
namespace {

// Reserves `bytes` on another thread; `released` tells whether the first
// holder had given its bytes back by the time the reservation went through.
bool waits_for_release(uint64_t limit, uint64_t held, uint64_t bytes) {
    MemoryBudget budget(limit);
    budget.reserve(held);
    std::atomic<bool> released{false};
    bool released_first = false;
    std::atomic<bool> started{false};
    std::thread other([&] {
        started = true;
        budget.reserve(bytes);
        released_first = released;
        budget.release(bytes);
    });
    while (!started) std::this_thread::yield();
    // The other thread either went through at once or waits for this release.
    released = true;
    budget.release(held);
    other.join();
    return released_first;
}

TEST(MemoryBudget, WhatDoesNotFitWaitsForWhatIsGivenBack) {
    EXPECT_TRUE(waits_for_release(100, 60, 60)) << "60 + 60 is more than 100";
    EXPECT_TRUE(waits_for_release(100, 10, 500)) << "larger than the budget: waits until nothing is held";
}

TEST(MemoryBudget, WhatFitsOrHasTheBudgetToItselfGoesAtOnce) {
    MemoryBudget budget(100);
    budget.reserve(40);
    budget.reserve(60);  // exactly fits
    budget.release(40);
    budget.release(60);
    budget.reserve(1000);  // nothing held: runs alone
    budget.release(1000);
    MemoryBudget unlimited(0);
    unlimited.reserve(UINT64_MAX / 2);
    unlimited.reserve(UINT64_MAX / 2);
    SUCCEED();
}

// try_reserve takes what reserve would take at once, and nothing else.
TEST(MemoryBudget, TryingReservesOnlyWhatGoesAtOnce) {
    MemoryBudget budget(100);
    EXPECT_TRUE(budget.try_reserve(1000)) << "nothing held: runs alone";
    EXPECT_FALSE(budget.try_reserve(1));
    budget.release(1000);
    EXPECT_TRUE(budget.try_reserve(60));
    EXPECT_FALSE(budget.try_reserve(41)) << "60 + 41 is more than 100";
    EXPECT_TRUE(budget.try_reserve(40));
    budget.release(40);
    budget.release(60);
    EXPECT_TRUE(budget.try_reserve(100)) << "the failed tries left nothing reserved";
    EXPECT_FALSE(budget.try_reserve(1));
    EXPECT_TRUE(MemoryBudget(0).try_reserve(UINT64_MAX));
}

// Files taken whole from the host while the reads are counted: another
// thread's file waits for the first to be released, while the holder's own
// second file goes at once rather than wait for itself.
TEST(MemoryBudget, FilesTakenFromTheHostAreCountedUntilReleased) {
    const testsupport::ScratchDir dir("memory-budget");
    const std::string first = dir.write("first.bin", std::string(40, 'a'));   // costs 80
    const std::string second = dir.write("second.bin", std::string(40, 'b'));
    MemoryBudget budget(100);
    const CountedFileReads counted(budget);
    auto take = [](const std::string& path) {
        host::Ref p(host_string_from_path(path.c_str()));
        return host_file_bytes(p.get()) != nullptr;
    };
    std::atomic<bool> released{false};
    bool released_first = false;
    std::thread other;
    {
        host::ReleaseScope scope;
        ASSERT_TRUE(take(first));
        ASSERT_TRUE(take(second)) << "its own second file does not wait";
        other = std::thread([&] {
            host::ReleaseScope theirs;
            EXPECT_TRUE(take(first));
            released_first = released;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
    }
    other.join();
    EXPECT_TRUE(released_first) << "80 more does not fit beside the 160 held";
}

}  // namespace
}  // namespace metahost
