// Waiting changes: a rename carries the files waiting under its old path to
// the new one, a removal drops them, a file changed without a close waits
// for its settle time, and a close makes it due at once.
#include <gtest/gtest.h>

#include <functional>

#include "watch/pending_changes.h"

namespace metahost::watch {
namespace {

using namespace std::chrono_literals;
using Kind = Change::Kind;

const Clock::time_point t0 = Clock::time_point{} + 1h;

struct Row {
    const char* name;
    std::function<void(PendingChanges&)> steps;
    std::vector<Change> changes;
    std::vector<std::string> imports;
};

TEST(PendingChanges, RenamesAndRemovalsCarryWhatWaits) {
    const std::vector<Row> rows = {
        {"written then renamed: imported at its new path",
         [](PendingChanges& p) {
             p.closed("/r/a");
             p.moved("/r/a", "/r/b");
         },
         {{Kind::Moved, "/r/b", "/r/a", {}}},
         {"/r/b"}},
        {"saved through a temporary file: the destination's own wait is dropped",
         [](PendingChanges& p) {
             p.closed("/r/doc");
             p.closed("/r/doc.tmp");
             p.moved("/r/doc.tmp", "/r/doc");
         },
         {{Kind::Moved, "/r/doc", "/r/doc.tmp", {}}},
         {"/r/doc"}},
        {"a directory's rename carries its files, not its neighbours'",
         [](PendingChanges& p) {
             p.closed("/r/d/x");
             p.closed("/r/d/e/y");
             p.closed("/r/d-other/z");
             p.closed("/r/d.txt");
             p.moved("/r/d", "/s/n");
         },
         {{Kind::Moved, "/s/n", "/r/d", {}}},
         {"/r/d-other/z", "/r/d.txt", "/s/n/e/y", "/s/n/x"}},
        {"removed: nothing is imported; recreated: imported after the removal",
         [](PendingChanges& p) {
             p.closed("/r/d/x");
             p.removed("/r/d");
             p.closed("/r/d/x");
         },
         {{Kind::Removed, "/r/d", {}, {}}},
         {"/r/d/x"}},
        {"a re-scan takes over what waits under its root",
         [](PendingChanges& p) {
             p.closed("/r/a");
             p.closed("/s/b");
             p.rescan("/r", "why");
         },
         {{Kind::Rescan, "/r", {}, "why"}},
         {"/s/b"}},
        {"changes keep their order",
         [](PendingChanges& p) {
             p.moved("/r/a", "/r/b");
             p.removed("/r/c");
             p.moved("/r/b", "/r/c");
         },
         {{Kind::Moved, "/r/b", "/r/a", {}}, {Kind::Removed, "/r/c", {}, {}}, {Kind::Moved, "/r/c", "/r/b", {}}},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PendingChanges pending(100ms);
        row.steps(pending);
        const DueChanges due = pending.take(t0);
        EXPECT_EQ(due.changes, row.changes);
        EXPECT_EQ(due.imports, row.imports);
        EXPECT_TRUE(pending.take(t0, true).empty());
    }
}

TEST(PendingChanges, ChangedWithoutACloseWaitsUntilQuiet) {
    PendingChanges pending(100ms);
    EXPECT_FALSE(pending.deadline());
    pending.touched("/r/a", t0);
    pending.touched("/r/a", t0 + 50ms);  // still being written: the wait starts again
    pending.touched("/r/b", t0 + 60ms);
    EXPECT_EQ(pending.deadline(), t0 + 150ms);
    EXPECT_TRUE(pending.take(t0 + 149ms).empty());
    EXPECT_EQ(pending.take(t0 + 150ms).imports, std::vector<std::string>{"/r/a"});
    EXPECT_EQ(pending.deadline(), t0 + 160ms);

    // A close makes it due at once, and later changes before the import add nothing.
    pending.closed("/r/b");
    pending.touched("/r/b", t0 + 200ms);
    EXPECT_FALSE(pending.deadline());
    EXPECT_EQ(pending.take(t0 + 161ms).imports, std::vector<std::string>{"/r/b"});

    // A rename carries the wait with it; on the way out nothing waits any more.
    pending.touched("/r/c", t0);
    pending.moved("/r/c", "/r/d");
    EXPECT_EQ(pending.deadline(), t0 + 100ms);
    EXPECT_EQ(pending.take(t0, true).imports, std::vector<std::string>{"/r/d"});
    EXPECT_FALSE(pending.deadline());
}

}  // namespace
}  // namespace metahost::watch
