// The watcher on a real temporary tree: real file operations, the kernel's
// events, and the changes they become. Each test awaits the changes it
// expects (bounded), never a fixed sleep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "support/inotify_queue.h"
#include "support/temp_dir.h"
#include "watch/fs_watcher.h"

namespace metahost::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = Change::Kind;

WatchOptions settled(std::chrono::milliseconds settle) {
    WatchOptions o;
    o.settle = settle;
    return o;
}
WatchOptions limited(size_t max_watches) {
    WatchOptions o;
    o.max_watches = max_watches;
    return o;
}

// The files an index holds once the watcher's changes are applied to it the
// way the watch's index updater applies them: renames and removals of trees
// first, a rename of nothing stored reads what is there, then the imports of
// what is still a file.
class ModelIndex {
public:
    explicit ModelIndex(const std::vector<std::string>& roots) {
        for (const std::string& root : roots) read(root);
    }
    void apply(const DueChanges& due) {
        for (const Change& c : due.changes) {
            if (c.kind == Change::Kind::Removed) {
                take_under(c.path);
            } else if (c.kind == Change::Kind::Moved) {
                take_under(c.path);
                const std::vector<std::string> moved = take_under(c.from);
                for (const std::string& p : moved) files_.insert(c.path + p.substr(c.from.size()));
                if (moved.empty()) read(c.path);
            } else {
                take_under(c.path);
                read(c.path);
            }
        }
        for (const std::string& p : due.imports) {
            if (fs::is_regular_file(fs::symlink_status(p))) {
                files_.insert(p);
            } else {
                files_.erase(p);
            }
        }
    }
    const std::set<std::string>& files() const { return files_; }
    // The files under `roots` now.
    static std::set<std::string> on_disk(const std::vector<std::string>& roots) {
        ModelIndex fresh(roots);
        return fresh.files_;
    }

private:
    std::vector<std::string> take_under(const std::string& dir) {
        std::vector<std::string> taken;
        for (auto it = files_.lower_bound(dir); it != files_.end() && it->compare(0, dir.size(), dir) == 0;) {
            if (it->size() != dir.size() && (*it)[dir.size()] != '/') {
                ++it;
                continue;
            }
            taken.push_back(*it);
            it = files_.erase(it);
        }
        return taken;
    }
    void read(const std::string& path) {
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(path, ec))) files_.insert(path);
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) files_.insert(it->path().string());
        }
    }

    std::set<std::string> files_;
};

class Watcher : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = testsupport::make_temp_dir("metahost-watch");
        fs::create_directories(root("a"));
        fs::create_directories(root("b"));
    }
    void TearDown() override { fs::remove_all(base_); }

    std::string root(const std::string& name) const { return (base_ / name).string(); }
    std::string at(const std::string& relative) const { return (base_ / relative).string(); }

    void write(const std::string& relative, const std::string& content = "x") const {
        fs::create_directories(fs::path(at(relative)).parent_path());
        std::ofstream(at(relative), std::ios::binary) << content;
    }

    StartReport start(WatchOptions options = {}, std::vector<std::string> roots = {}) {
        if (roots.empty()) roots = {root("a"), root("b")};
        options.settle = options.settle == WatchOptions{}.settle ? 30ms : options.settle;
        watcher_ = std::make_unique<FsWatcher>(roots, options);
        return watcher_->start();
    }

    // Gathers what becomes due until `enough` holds for it, at most 10 s.
    DueChanges await(const std::function<bool(const DueChanges&)>& enough) {
        DueChanges all;
        const auto end = Clock::now() + 10s;
        while (!enough(all) && Clock::now() < end) {
            auto until = watcher_->deadline().value_or(end);
            until = std::min(until, end);
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{watcher_->fd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::max<long>(0, ms)));
            watcher_->read_events(Clock::now());
            DueChanges due = watcher_->take(Clock::now());
            all.changes.insert(all.changes.end(), due.changes.begin(), due.changes.end());
            all.imports.insert(all.imports.end(), due.imports.begin(), due.imports.end());
        }
        return all;
    }
    DueChanges await_import(const std::string& path) {
        return await([&](const DueChanges& d) { return has(d.imports, path); });
    }
    DueChanges await_change(const Change& change) {
        return await([&](const DueChanges& d) { return has(d.changes, change); });
    }
    template <typename T>
    static bool has(const std::vector<T>& v, const T& x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    }

    fs::path base_;
    std::unique_ptr<FsWatcher> watcher_;
};

TEST_F(Watcher, FileClosedAfterWritingIsImportedAtOnceAndPiecesWithoutCloseOnceQuiet) {
    start(settled(1h));
    write("a/closed.txt");
    EXPECT_TRUE(has(await_import(at("a/closed.txt")).imports, at("a/closed.txt")));

    // A writer that keeps the file open (and one that truncates it): due only
    // once quiet for the settle time, or when the watch ends.
    const int fd = ::open(at("a/open.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "first", 5), 5);
    ASSERT_EQ(::write(fd, "second", 6), 6);
    ASSERT_EQ(::ftruncate(fd, 3), 0);
    const DueChanges early = await([&](const DueChanges&) { return watcher_->deadline().has_value(); });
    EXPECT_FALSE(has(early.imports, at("a/open.txt")));
    EXPECT_EQ(watcher_->take(Clock::now(), true).imports, std::vector<std::string>{at("a/open.txt")});
    ::close(fd);
}

TEST_F(Watcher, FileWrittenWithoutACloseIsImportedOnceSettled) {
    start(settled(20ms));
    const int fd = ::open(at("b/log").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "line\n", 5), 5);
    EXPECT_TRUE(has(await_import(at("b/log")).imports, at("b/log")));
    ::close(fd);
}

TEST_F(Watcher, NewDirectoriesAreWatchedWithTheFilesWrittenBeforeTheirWatch) {
    start();
    // mkdir -p with files at once: most are written before their directory's
    // watch is in place, so only the listing can find them.
    for (const char* f : {"a/n/1", "a/n/m/2", "a/n/m/o/3", "a/n/m/o/4"}) write(f);
    const std::vector<std::string> all = {at("a/n/1"), at("a/n/m/2"), at("a/n/m/o/3"), at("a/n/m/o/4")};
    await([&](const DueChanges& d) {
        return std::all_of(all.begin(), all.end(), [&](const std::string& p) { return has(d.imports, p); });
    });
    // The deepest directory is watched too.
    write("a/n/m/o/5");
    EXPECT_TRUE(has(await_import(at("a/n/m/o/5")).imports, at("a/n/m/o/5")));
    EXPECT_EQ(watcher_->watch_count(), 5u);
}

TEST_F(Watcher, RenamesArePairedWithinARootAndAcrossRoots) {
    write("a/f");
    write("a/d/g");
    write("a/d/e/h");
    start();

    fs::rename(at("a/f"), at("a/f2"));
    DueChanges due = await_change({Kind::Moved, at("a/f2"), at("a/f"), {}});
    EXPECT_TRUE(has(due.changes, {Kind::Moved, at("a/f2"), at("a/f"), {}}));
    EXPECT_TRUE(due.imports.empty());

    // A directory moved to the other root: its subtree's watches follow it.
    fs::rename(at("a/d"), at("b/d2"));
    due = await_change({Kind::Moved, at("b/d2"), at("a/d"), {}});
    EXPECT_TRUE(has(due.changes, {Kind::Moved, at("b/d2"), at("a/d"), {}}));
    write("b/d2/e/new");
    EXPECT_TRUE(has(await_import(at("b/d2/e/new")).imports, at("b/d2/e/new")));

    // Renamed over an existing file: one move, nothing to import.
    write("b/keep");
    await_import(at("b/keep"));
    fs::rename(at("a/f2"), at("b/keep"));
    due = await_change({Kind::Moved, at("b/keep"), at("a/f2"), {}});
    EXPECT_TRUE(due.imports.empty());
}

TEST_F(Watcher, MovesOutOfTheRootsAreRemovalsAndMovesInAreNew) {
    write("a/f");
    write("a/d/g");
    write("outside/d3/x");
    start();

    fs::rename(at("a/f"), at("outside/f"));
    EXPECT_TRUE(has(await_change({Kind::Removed, at("a/f"), {}, {}}).changes, {Kind::Removed, at("a/f"), {}, {}}));
    fs::rename(at("a/d"), at("outside/d"));
    EXPECT_TRUE(has(await_change({Kind::Removed, at("a/d"), {}, {}}).changes, {Kind::Removed, at("a/d"), {}, {}}));
    // The directory moved out is no longer watched.
    write("outside/d/late");

    fs::rename(at("outside/d3"), at("b/d3"));
    EXPECT_TRUE(has(await_import(at("b/d3/x")).imports, at("b/d3/x")));
    fs::rename(at("outside/f"), at("b/f"));
    const DueChanges due = await_import(at("b/f"));
    EXPECT_TRUE(has(due.imports, at("b/f")));
    EXPECT_FALSE(has(due.imports, at("outside/d/late")));
    EXPECT_EQ(watcher_->watch_count(), 3u);  // a, b, b/d3
}

TEST_F(Watcher, DeletionsOfFilesTreesAndRoots) {
    write("a/f");
    write("a/t/u/v");
    start();
    fs::remove(at("a/f"));
    EXPECT_TRUE(has(await_change({Kind::Removed, at("a/f"), {}, {}}).changes, {Kind::Removed, at("a/f"), {}, {}}));
    fs::remove_all(at("a/t"));
    EXPECT_TRUE(has(await_change({Kind::Removed, at("a/t"), {}, {}}).changes, {Kind::Removed, at("a/t"), {}, {}}));

    fs::remove_all(root("b"));
    EXPECT_TRUE(has(await_change({Kind::Removed, root("b"), {}, {}}).changes, {Kind::Removed, root("b"), {}, {}}));
    const auto notices = watcher_->take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("is gone"), std::string::npos) << notices[0];
    EXPECT_EQ(watcher_->watch_count(), 1u);
}

TEST_F(Watcher, AQueueOverflowRescansEveryRoot) {
    start();
    const size_t limit = testsupport::inotify_queue_limit();
    if (limit > 1'000'000) GTEST_SKIP() << "max_queued_events is " << limit;
    // Nothing is read meanwhile.
    testsupport::overflow_inotify_queue(root("a"), limit);
    const DueChanges due = await([&](const DueChanges& d) { return d.changes.size() >= 2; });
    ASSERT_EQ(due.changes.size(), 2u);
    EXPECT_EQ(due.changes[1].path, root("b"));
    EXPECT_EQ(due.changes[0].kind, Kind::Rescan);
    EXPECT_EQ(due.changes[0].path, root("a"));
    EXPECT_NE(due.changes[0].reason.find("queue overflowed"), std::string::npos);
    // Watched afresh: changes after the overflow are seen.
    write("a/d/after");
    EXPECT_TRUE(has(await_import(at("a/d/after")).imports, at("a/d/after")));
}

TEST_F(Watcher, TheWatchLimitIsSaidOnceAndNewDirectoriesBeyondItRescanTheirRoot) {
    write("a/x/f");
    const StartReport report = start(limited(3));
    EXPECT_FALSE(report.limit_reached);
    EXPECT_EQ(report.directories, 3u);
    fs::create_directory(at("b/new"));
    const DueChanges due = await([](const DueChanges& d) { return !d.changes.empty(); });
    ASSERT_EQ(due.changes.size(), 1u);
    EXPECT_EQ(due.changes[0].kind, Kind::Rescan);
    EXPECT_EQ(due.changes[0].path, root("b"));
    fs::create_directory(at("a/new2"));
    await([](const DueChanges& d) { return !d.changes.empty(); });
    const auto notices = watcher_->take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("max_user_watches"), std::string::npos) << notices[0];

    // At start: the report says so.
    EXPECT_TRUE(start(limited(1)).limit_reached);
}

// A new directory's listing sees the tree as it is now, while the events of
// renames made before it are still queued: a directory watched already that
// the listing finds must keep its place until those events are read, and
// still be watched where it ends. Each storm is made while nothing is read.
TEST_F(Watcher, DirectoriesAListingFindsBeforeTheirRenamesAreReadEndWhereTheTreeHasThem) {
    struct Case {
        const char* what;
        std::vector<const char*> files;  // before the watch starts
        std::vector<const char*> storm;  // "mkdir d", "rm f", "mv from to"
        const char* probe;               // a file written afterwards in a directory moved
        Change last;                     // the storm's last change
    };
    const std::vector<Case> cases = {
        {"into a watched directory that then moves into a new one",
         {"a/x/f", "a/p/keep"},
         {"mkdir a/n", "rm a/x/f", "mv a/x a/p/x", "mv a/p a/n/p"},
         "a/n/p/x/probe",
         {Kind::Removed, "a/p", {}, {}}},
        {"into a new directory, then a directory below it out beside it",
         {"a/x/f", "a/x/s/g"},
         {"mkdir a/n", "mv a/x a/n/x", "mv a/n/x/s a/n/s"},
         "a/n/s/probe",
         {Kind::Removed, "a/x", {}, {}}},
        {"across roots and back into a new directory",
         {"a/x/f", "a/x/h"},
         {"mkdir a/n", "mv a/x b/y", "rm b/y/f", "mv b/y a/n/z"},
         "a/n/z/probe",
         {Kind::Removed, "b/y", {}, {}}},
    };
    const auto run = [this](const std::string& step) {
        std::istringstream words(step);
        std::string op, one, two;
        words >> op >> one >> two;
        if (op == "mkdir") fs::create_directory(at(one));
        if (op == "rm") fs::remove(at(one));
        if (op == "mv") fs::rename(at(one), at(two));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root("a"));
        fs::remove_all(root("b"));
        fs::create_directories(root("a"));
        fs::create_directories(root("b"));
        for (const char* f : c.files) write(f);
        const std::vector<std::string> roots = {root("a"), root("b")};
        ModelIndex index(roots);
        start();
        for (const char* step : c.storm) run(step);
        const Change last{c.last.kind, at(c.last.path), {}, {}};
        DueChanges due = await_change(last);
        ASSERT_TRUE(has(due.changes, last));
        index.apply(due);
        index.apply(watcher_->take(Clock::now(), true));
        EXPECT_EQ(index.files(), ModelIndex::on_disk(roots));
        write(c.probe);
        EXPECT_TRUE(has(await_import(at(c.probe)).imports, at(c.probe)));
    }
}

}  // namespace
}  // namespace metahost::watch
