// The tree of watched directories on a real temporary tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/temp_dir.h"
#include "watch/watched_dirs.h"

namespace metahost::watch {
namespace {

namespace fs = std::filesystem;

// A new directory is walked while the storm goes on: renamed during its walk,
// it is still listed and watched whole. The names found are those of its old
// place, as the tree has it until the rename's events are read; those events
// then carry them where it went.
TEST(WatchedDirs, ADirectoryRenamedWhileItsTreeIsWalkedIsListedAndWatchedWhole) {
    const testsupport::ScratchDir scratch("metahost-watched-dirs");
    const fs::path top = scratch.path();
    fs::create_directories(top / "new/sub/deep");
    for (const char* file : {"new/file", "new/sub/g", "new/sub/deep/f"}) std::ofstream(top / file) << "x";

    WatchedDirs dirs;
    DirNode* root = dirs.add_root(top.string(), nullptr);
    ASSERT_NE(root, nullptr);
    std::set<std::string> found;
    // The first file found renames the directory walked, so the walk meets
    // the rename whatever order the listing gives.
    DirNode* made = dirs.add_child(root, "new", [&](std::string path) {
        if (found.empty()) fs::rename(top / "new", top / "moved");
        found.insert(std::move(path));
    });
    ASSERT_NE(made, nullptr);

    const std::string old_place = (top / "new").string();
    EXPECT_EQ(found, (std::set<std::string>{old_place + "/file", old_place + "/sub/deep/f", old_place + "/sub/g"}));
    const DirNode* sub = dirs.child(made, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(dirs.child(sub, "deep"), nullptr);
    EXPECT_EQ(dirs.watch_count(), 4u);
}

}  // namespace
}  // namespace metahost::watch
