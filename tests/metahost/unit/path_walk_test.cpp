// The walk: byte order, links to directories followed only when asked, and
// a loop through links ending the descent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/path_walk.h"
#include "support/descriptors.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace metahost {
namespace {

namespace fs = std::filesystem;

// " (why)" for what is not a file to import, "skipped" or "unseen" as it is.
std::string described(const WalkEntry& e) {
    if (e.file) return "";
    return std::string(e.skipped ? " skipped" : "") + (e.unseen ? " unseen" : "") + " (" + e.detail + ")";
}

class PathWalk : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testsupport::make_temp_dir("metahost-walk");
        for (const char* f : {"b/2", "b/10", "B", "a b", "a/x", "\xc3\xa9"}) {
            fs::create_directories((root_ / f).parent_path());
            std::ofstream(root_ / f) << "x";
        }
        fs::create_directory_symlink(root_ / "b", root_ / "link-to-b");
        fs::create_directory_symlink(root_, root_ / "b" / "up");  // back to the top
        fs::create_symlink(root_ / "a" / "x", root_ / "link-to-x");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::vector<std::string> walked(bool follow, std::optional<FileId> exclude = std::nullopt) const {
        std::vector<std::string> out;
        for (const auto& e : walk_paths({root_.string() + "/"}, WalkOptions{follow, exclude, {}, {}})) {
            out.push_back(e.path.substr(root_.string().size() + 1) + described(e));
        }
        return out;
    }

    fs::path root_;
};

TEST_F(PathWalk, SortedByBytesAndDirectoryLinksSkipped) {
    // Entry names in byte order: directory "a" before the name "a b".
    EXPECT_EQ(walked(false), (std::vector<std::string>{"B", "a/x", "a b", "b/10", "b/2",
                                                       "b/up skipped (a link to a directory)",
                                                       "link-to-b skipped (a link to a directory)", "link-to-x",
                                                       "\xc3\xa9"}));
}

TEST_F(PathWalk, FollowedLinksStopAtALoop) {
    EXPECT_EQ(walked(true), (std::vector<std::string>{
                                "B", "a/x", "a b", "b/10", "b/2", "b/up (a link back to a directory being walked)",
                                "link-to-b/10", "link-to-b/2",
                                "link-to-b/up (a link back to a directory being walked)", "link-to-x", "\xc3\xa9"}));
}

TEST_F(PathWalk, ExcludedFileIsLeftOutAlsoThroughALink) {
    struct stat st{};
    ASSERT_EQ(::stat((root_ / "a" / "x").c_str(), &st), 0);
    EXPECT_EQ(walked(false, FileId{st.st_dev, st.st_ino}),
              (std::vector<std::string>{"B", "a b", "b/10", "b/2", "b/up skipped (a link to a directory)",
                                        "link-to-b skipped (a link to a directory)", "\xc3\xa9"}));
}

TEST_F(PathWalk, StopEndsTheWalkAtOnce) {
    // Stopped once "a/x" is found: nothing after it is listed, in this root
    // or in the next one.
    std::vector<std::string> seen;
    WalkOptions options;
    options.stopped = [&] { return !seen.empty() && seen.back().ends_with("/a/x"); };
    walk_paths({root_.string(), root_.string()}, options, [&](WalkEntry&& e) { seen.push_back(e.path); });
    EXPECT_EQ(seen, (std::vector<std::string>{(root_ / "B").string(), (root_ / "a" / "x").string()}));
}

TEST_F(PathWalk, LinkNamedOnTheCommandLineIsFollowed) {
    const auto entries = walk_paths({(root_ / "link-to-b").string()}, WalkOptions{false, std::nullopt, {}, {}});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, (root_ / "link-to-b" / "10").string());
}

// Inside a directory a special file is skipped; named, it is unreadable.
TEST_F(PathWalk, SpecialFilesAreSkippedInsideAndUnreadableNamed) {
    const fs::path dir = root_ / "special";
    fs::create_directory(dir);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir / "link-to-fifo");
    fs::create_symlink("/dev/null", dir / "link-to-device");
    std::vector<std::string> seen;
    for (const auto& e : walk_paths({dir.string(), (dir / "fifo").string(), "/dev/null"}, WalkOptions{})) {
        seen.push_back(e.path + described(e));
    }
    const std::string d = dir.string() + "/";
    EXPECT_EQ(seen, (std::vector<std::string>{d + "fifo skipped (a special file)",
                                              d + "link-to-device skipped (a special file)",
                                              d + "link-to-fifo skipped (a special file)",
                                              d + "fifo (not a regular file)", "/dev/null (not a regular file)"}));
}

// A directory that cannot be listed, or whose entries cannot be stat'ed, is
// unseen: what it holds is not known. One that is gone is seen so.
TEST_F(PathWalk, WhatCannotBeLookedAtIsUnseen) {
    for (const char* f : {"locked/1", "listed/2", "listed/sub/3"}) {
        fs::create_directories((root_ / f).parent_path());
        std::ofstream(root_ / f) << "x";
    }
    fs::create_symlink("listed/2", root_ / "link-into-listed");
    testsupport::open_to_others(root_);
    fs::permissions(root_ / "locked", fs::perms::none);
    fs::permissions(root_ / "listed", fs::perms::owner_read | fs::perms::others_read);
    const std::string denied = std::strerror(EACCES);
    const std::vector<std::string> expected = {
        "B", "a/x", "a b", "b/10", "b/2", "b/up skipped (a link to a directory)",
        "link-into-listed unseen (" + denied + ")", "link-to-b skipped (a link to a directory)", "link-to-x",
        // Listed: a file's type comes from the listing, its stat fails later.
        "listed/2", "listed/sub unseen (" + denied + ")", "locked unseen (" + denied + ")", "\xc3\xa9"};
    const int status = testsupport::run_without_root([&] { return walked(false) == expected; });
    fs::permissions(root_ / "locked", fs::perms::owner_all);
    fs::permissions(root_ / "listed", fs::perms::owner_all);
    EXPECT_EQ(status, 0) << (status == 1 ? "walked otherwise (run without root to see how)" : "");
}

TEST(PathWalkDepth, LinksAreLookedAtRightAtEveryDepthAndNoDescriptorIsLeftOpen) {
    // 40 levels: the shallow ones are looked at through open directories, the
    // deepest by their whole paths. Each level has a file, a link to it and a
    // dangling link; names in byte order: "d", "dangling", "f", "l".
    const fs::path root = testsupport::make_temp_dir("metahost-deep-walk");
    constexpr int kLevels = 40;
    fs::path dir = root;
    for (int level = 0; level < kLevels; ++level) {
        fs::create_directory(dir);
        std::ofstream(dir / "f") << "x";
        fs::create_symlink("f", dir / "l");
        fs::create_symlink("missing", dir / "dangling");
        dir /= "d";
    }
    // Deepest level first: what each level lists after its "d".
    std::vector<std::string> expected;
    for (int level = kLevels - 1; level >= 0; --level) {
        fs::path at = root;
        for (int i = 0; i < level; ++i) at /= "d";
        expected.push_back((at / "dangling").string() + " (dangling symbolic link)");
        expected.push_back((at / "f").string());
        expected.push_back((at / "l").string());
    }
    const size_t before = testsupport::open_descriptor_count();
    std::vector<std::string> walked;
    for (const auto& e : walk_paths({root.string()}, WalkOptions{})) {
        walked.push_back(e.path + described(e));
    }
    EXPECT_EQ(testsupport::open_descriptor_count(), before);
    EXPECT_EQ(walked, expected);
    fs::remove_all(root);
}

TEST_F(PathWalk, AWalkLeftByAnExceptionLeavesNoDirectoryOpen) {
    // What takes the entries may throw (no thread could be started, no
    // memory): the directories open down the tree are closed on the way out.
    const size_t before = testsupport::open_descriptor_count();
    EXPECT_THROW(walk_paths({root_.string()}, WalkOptions{},
                            [](WalkEntry&& e) {
                                if (e.path.ends_with("/b/10")) throw std::runtime_error("taken no further");
                            }),
                 std::runtime_error);
    EXPECT_EQ(testsupport::open_descriptor_count(), before);
}

}  // namespace
}  // namespace metahost
