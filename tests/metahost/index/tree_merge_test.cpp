// The walk merged with the stored files: what is admitted for import, and
// how the gone files are removed (a vanished directory's tree in one call,
// the gone files of a directory that remains in one call per directory),
// against a store that records its writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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
    uint64_t remove_tree(const std::string& path) override {
        calls.push_back("tree " + path);
        return 0;
    }
    uint64_t remove_entries(const std::string& dir, const std::vector<std::string>& names) override {
        std::string call = "files " + dir + ":";
        for (const auto& n : names) call += " " + n;
        calls.push_back(call);
        return names.size();
    }
    uint64_t move_tree(const std::string&, const std::string&, const std::optional<FileStamp>&) override { return 0; }
    std::optional<StoredState> lookup(const std::string&) override { return std::nullopt; }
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
        std::vector<std::string> admitted;
        {
            IndexWriter writer(store_);
            TreeMerge merge(store_, writer, identities_, roots);
            walk_paths(roots, {}, [&](WalkEntry&& e) {
                FileStamp stamp;
                if (merge.admit(e, stamp)) admitted.push_back(fs::relative(e.path, root_).string());
            });
            merge.finish();
            EXPECT_FALSE(writer.finish());
            counts_ = merge.counts();
        }
        return admitted;
    }

    fs::path root_;
    RecordingStore store_;
    Registry registry_;
    ImporterIdentities identities_{registry_};
    MergeCounts counts_;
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

TEST(DisjointRoots, RootsInsideOthersAreDropped) {
    EXPECT_EQ(disjoint_roots({"/a/b", "/a", "/c", "/a", "/ab", "/c/d/e"}),
              (std::vector<std::string>{"/a", "/c", "/ab"}));
    EXPECT_EQ(disjoint_roots({"/x", "/"}), std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace metahost::index
