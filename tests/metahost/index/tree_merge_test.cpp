// The walk merged with the stored files: what is admitted for import, and
// how the gone files are removed (a vanished directory's tree in one call,
// the gone files of a directory that remains in one call per directory),
// against a store that records its writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>

#include "index/path_key.h"
#include "index/tree_merge.h"
#include "support/temp_dir.h"

namespace metahost::index {
namespace {

namespace fs = std::filesystem;

// Holds stored states in walk order and records every write.
class RecordingStore final : public IndexStore {
public:
    std::map<std::string, StoredState> rows;  // by walk key
    std::vector<std::string> calls;

    void upsert(const std::vector<Outcome>& batch) override { calls.push_back("upsert " + std::to_string(batch.size())); }
    uint64_t remove_tree(const std::string& path, RemovalGuard) override {
        calls.push_back("tree " + path);
        return 0;
    }
    uint64_t remove_entries(const std::string& dir, const std::vector<std::string>& names, RemovalGuard) override {
        std::string call = "files " + dir + ":";
        for (const auto& n : names) call += " " + n;
        calls.push_back(call);
        return names.size();
    }
    uint64_t move_tree(const std::string&, const std::string&, const std::optional<FileStamp>&) override { return 0; }
    std::optional<StoredState> lookup(const std::string&) override { return std::nullopt; }
    std::optional<StoredFile> file(const std::string&) override { return std::nullopt; }
    void record_complete_run(const std::vector<std::string>&, int64_t) override {}
    IndexSummary summary() override { return {}; }
    void stream_under(const std::string& root, const std::function<bool(const StoredState&)>& each) override {
        const std::string key = walk_key(root);
        const KeyRange r = tree_range(root);
        for (const auto& [k, s] : rows) {
            if ((k == key || (k >= r.low && k < r.high)) && !each(s)) return;
        }
    }
    void query(const QueryNode&, uint64_t, const std::function<bool(const Found&)>&) override {}
    uint64_t count(const QueryNode&) override { return 0; }
    CheckReport check() override { return {}; }
    std::optional<StoreFiles> files() const override { return std::nullopt; }
    StoreSize size() override { return {}; }
    std::unique_ptr<WriterMark> mark_writer(std::string, std::vector<std::string>) override {
        return std::make_unique<WriterMark>();
    }
    std::vector<RunningWriter> writers() override { return {}; }
};

class Merge : public ::testing::Test {
protected:
    void SetUp() override { root_ = testsupport::make_temp_dir("metahost-merge"); }
    void TearDown() override { fs::remove_all(root_); }

    std::string make(const std::string& relative) {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << relative;
        return p.string();
    }
    // Stored as the file is now (unchanged), or as a file that is gone.
    void stored(const std::string& relative, bool current = true) {
        StoredState s;
        s.path = (root_ / relative).string();
        s.importer_id = identities_.of(FileResult{});
        struct stat st{};
        if (current && ::stat(s.path.c_str(), &st) == 0) s.stamp = stamp_of(st);
        store_.rows[walk_key(s.path)] = s;
    }
    // Walks the root as a run does; answers the admitted files, relative.
    std::vector<std::string> run(std::vector<std::string> roots = {}) {
        if (roots.empty()) roots = {root_.string()};
        return merge(roots, [&](const std::function<void(WalkEntry&&)>& admit) { walk_paths(roots, {}, admit); });
    }
    // The same over the entries given (paths relative to the root) as the walk.
    std::vector<std::string> run_over(const std::vector<WalkEntry>& entries) {
        return merge({root_.string()}, [&](const std::function<void(WalkEntry&&)>& admit) {
            for (WalkEntry e : entries) {
                e.path = (root_ / e.path).string();
                admit(std::move(e));
            }
        });
    }
    std::vector<std::string> merge(const std::vector<std::string>& roots,
                                   const std::function<void(const std::function<void(WalkEntry&&)>&)>& walk) {
        std::vector<std::string> admitted;
        kept_.clear();
        {
            IndexWriter writer(store_);
            const auto kept = [&](const std::string& path, const std::string& reason, uint64_t n) {
                kept_.push_back(relative(path) + ": " + reason + ": " + std::to_string(n));
            };
            TreeMerge merge(store_, writer, identities_, roots, kept);
            walk([&](WalkEntry&& e) {
                FileStamp stamp;
                if (merge.admit(e, stamp)) admitted.push_back(relative(e.path));
            });
            merge.finish();
            EXPECT_FALSE(writer.finish());
            counts_ = merge.counts();
        }
        return admitted;
    }

    // `text` with the root's path taken out and kLongName shortened.
    std::string relative(std::string text) const {
        for (const std::string& what : {root_.string() + "/", root_.string()}) {
            for (size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
        }
        for (size_t at; (at = text.find(kLongName)) != std::string::npos;) text.replace(at, kLongName.size(), "LONG");
        return text;
    }

    const std::string kLongName = std::string(4100, 'n');
    fs::path root_;
    RecordingStore store_;
    Registry registry_;
    ImporterIdentities identities_{registry_};
    MergeCounts counts_;
    std::vector<std::string> kept_;  // what the hook was told
};

TEST_F(Merge, AdmitsNewAndChangedFilesOnly) {
    make("a/1");
    make("a/2");
    make("b");
    stored("a/1");
    stored("b", false);  // stored with another stamp: changed
    EXPECT_EQ(run(), (std::vector<std::string>{"a/2", "b"}));
    EXPECT_EQ(counts_.unchanged, 1u);
    EXPECT_EQ(counts_.changed, 1u);
    EXPECT_EQ(counts_.fresh, 1u);
    EXPECT_EQ(store_.calls, std::vector<std::string>{});
}

TEST_F(Merge, StoredUnderAnImporterThatChangedIsAdmitted) {
    make("x");
    stored("x");
    store_.rows.begin()->second.importer_id = "sha256:an importer as it was";
    EXPECT_EQ(run(), std::vector<std::string>{"x"});
}

TEST_F(Merge, VanishedDirectoriesGoInOneCallEach) {
    make("keep/1");
    make("m/kept");
    for (const char* gone : {"gone/1", "gone/2", "gone/deep/3", "keep/old", "keep/older", "m/n/o/p/1", "m/n/o/p/2",
                             "z/1"}) {
        stored(gone, false);
    }
    stored("keep/1");
    stored("m/kept");
    EXPECT_EQ(run(), std::vector<std::string>{});
    const std::string r = root_.string();
    EXPECT_EQ(store_.calls, (std::vector<std::string>{"tree " + r + "/gone", "files " + r + "/keep: old older",
                                                      "tree " + r + "/m/n", "tree " + r + "/z"}));
}

TEST_F(Merge, AGoneRootGoesWholeAndOtherRootsStay) {
    make("here/1");
    stored("here/1");
    stored("gone/1", false);
    stored("gone/2", false);
    stored("elsewhere/1", false);  // under no root: untouched
    const std::string r = root_.string();
    EXPECT_EQ(run({r + "/gone", r + "/here"}), std::vector<std::string>{});
    EXPECT_EQ(store_.calls, std::vector<std::string>{"tree " + r + "/gone"});
}

TEST_F(Merge, FileBecameDirectory) {
    stored("x", false);  // was a file
    make("x/inside");
    EXPECT_EQ(run(), std::vector<std::string>{"x/inside"});
    EXPECT_EQ(store_.calls, std::vector<std::string>{"files " + root_.string() + ": x"});
}

// What the walk could not look at keeps its stored files, and no directory
// above it goes whole; only what the walk saw gone goes.
TEST_F(Merge, WhatTheWalkCouldNotLookAtKeepsItsStoredFiles) {
    // A name longer than a name can be: it cannot be stat'ed by its path.
    const std::string too_long = "n/" + kLongName;
    const std::string denied = std::strerror(EACCES);
    struct Row {
        const char* name;
        std::vector<WalkEntry> walk;
        std::vector<std::string> admitted;
        std::vector<std::string> calls;  // relative to the root
        std::vector<std::string> said;
        uint64_t kept;
    };
    const Row rows[] = {
        {"an unlisted directory",
         {{"d", false, denied, true, false}, {"f", true, {}}},
         {},
         {"tree n", "files : z"},
         {"d: " + denied + ": 3"},
         3},
        {"an unlisted root", {{"", false, denied, true, false}}, {}, {}, {": " + denied + ": 6"}, 6},
        {"the same directory gone (the walk saw it so)",
         {{"d", false, std::strerror(ENOENT)}, {"f", true, {}}},
         {},
         {"tree d", "tree n", "files : z"},
         {},
         0},
        {"a stored file that cannot be stat'ed now",
         {{"f", true, {}}, {too_long, true, {}}},
         {},
         {"tree d", "files : z"},
         {"n/LONG: " + std::string(std::strerror(ENAMETOOLONG)) + ": 1"},
         1},
        {"a file never stored that cannot be stat'ed",
         {{too_long + "x", true, {}}},
         {"n/LONGx"},
         {"tree d", "files : f", "files n: LONG", "files : z"},
         {},
         0},
    };
    make("f");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store_.rows.clear();
        store_.calls.clear();
        for (const char* s : {"d/1", "d/2", "d/e/3", "f", "z"}) stored(s, std::string(s) == "f");
        stored(too_long, false);
        store_.rows[walk_key((root_ / too_long).string())].stamp.size = 1;  // the stamp it had when it was read
        EXPECT_EQ(run_over(row.walk), row.admitted);
        std::vector<std::string> calls;
        for (const std::string& c : store_.calls) calls.push_back(relative(c));
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(kept_, row.said);
        EXPECT_EQ(counts_.kept, row.kept);
    }
    // Stored with the empty stamp of a file that could not be stat'ed, and
    // still so: unchanged, not said again.
    store_.rows.clear();
    stored(too_long, false);
    EXPECT_EQ(run_over({{too_long, true, {}}}), std::vector<std::string>{});
    EXPECT_EQ(counts_.unchanged, 1u);
    EXPECT_EQ(kept_, std::vector<std::string>{});
}

TEST(DisjointRoots, RootsInsideOthersAreDropped) {
    EXPECT_EQ(disjoint_roots({"/a/b", "/a", "/c", "/a", "/ab", "/c/d/e"}),
              (std::vector<std::string>{"/a", "/c", "/ab"}));
    EXPECT_EQ(disjoint_roots({"/x", "/"}), std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace metahost::index
