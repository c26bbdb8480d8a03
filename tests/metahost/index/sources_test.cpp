// Several sources in one server's index through the built program: each
// --source indexes and forgets only its own rows, writers of several
// sources at once lose none, and a search reaches every source.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "e2e/run_metahost.h"
#include "index/query.h"
#include "store_postgresql/pg_store.h"
#include "support/pg_cluster.h"

namespace e2e {
namespace {

using metahost::index::Access;
using metahost::index::open_postgresql_store;
using metahost::index::parse_query;

class Sources : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        const auto cluster = testsupport::pg_cluster();
        if (!cluster) GTEST_SKIP() << "no PostgreSQL cluster (run through ctest)";
        db_.emplace(*cluster);
    }

    // A tree of `files` files under `name`.
    fs::path tree(const std::string& name, int files) const {
        for (int i = 0; i < files; ++i) write(name + "/d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".txt", "x\n");
        return path(name);
    }
    // metahost's arguments for `args` as source `source` (none: this
    // host's) of the test's index, over loopback TCP.
    std::vector<std::string> args_as(const std::string& source, std::vector<std::string> args) const {
        args.insert(args.begin() + 1, {"--db", db_->location()});
        if (!source.empty()) args.insert(args.begin() + 3, {"--source", source});
        if (args[0] == "index") args.insert(args.end() - 1, {"--in-process", "--plugins", kTestPlugins, "-q"});
        return args;
    }
    Ran as(const std::string& source, std::vector<std::string> args) const { return run(args_as(source, args)); }
    uint64_t rows_of(const std::string& source) const {
        return open_postgresql_store(db_->location(), Access::ReadOnly, "")->count(parse_query("source:" + source));
    }

    std::optional<testsupport::PgDatabase> db_;
};

TEST_F(Sources, EachSourceKeepsToItsOwnRows) {
    const fs::path alpha = tree("alpha", 5), beta = tree("beta", 3);
    ASSERT_EQ(as("alpha", {"index", alpha.string()}).status, 0);
    const Ran b = as("beta", {"index", beta.string()});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(rows_of("alpha"), 5u);
    EXPECT_EQ(rows_of("beta"), 3u);
    EXPECT_EQ(rows_of("gamma"), 0u);
    EXPECT_EQ(as("alpha", {"search", "--count", "source:alpha"}).out, "5\n");
    EXPECT_EQ(as("beta", {"search", "--count", "source:beta", "path:" + alpha.string()}).out, "0\n");

    // One source's re-run of another's tree adds rows of its own and
    // removes none of the other's; its forget takes only its own.
    const Ran again = as("beta", {"index", alpha.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(rows_of("beta"), 8u);
    EXPECT_EQ(as("alpha", {"forget", "-q", alpha.string()}).status, 0);
    EXPECT_EQ(rows_of("alpha"), 0u);
    EXPECT_EQ(rows_of("beta"), 8u);
    EXPECT_EQ(as("beta", {"info", (beta / "d0/f0.txt").string()}).status, 0);
    EXPECT_EQ(as("alpha", {"info", (beta / "d0/f0.txt").string()}).status, 1);
}

// Four writers of four sources at once, each indexing a tree of its own and
// one that all of them index: every row is there once, in its own source.
TEST_F(Sources, WritersOfFourSourcesAtOnceLoseNoRow) {
    constexpr int kOwn = 30, kShared = 20;
    const fs::path shared = tree("shared", kShared);
    std::vector<std::vector<std::string>> runs;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "w" + std::to_string(i);
        runs.push_back(args_as(name, {"index", "-j", "2", tree(name, kOwn).string(), shared.string()}));
    }
    for (const Ran& r : run_together(runs)) ASSERT_EQ(r.status, 0) << r.err;

    const Ran all = as("", {"search", "--json"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::map<std::string, std::set<std::string>> rows;  // by source
    for (const auto& line : all.lines()) {
        const std::string source = line.at("source"), file = line.at("path");
        const bool own = file.starts_with(path(source).string() + "/");
        EXPECT_TRUE(own || file.starts_with(shared.string() + "/")) << source << ": " << file;
        EXPECT_TRUE(rows[source].insert(file).second) << source << ": " << file << " twice";
    }
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& [source, files] : rows) EXPECT_EQ(files.size(), size_t{kOwn + kShared}) << source;
    EXPECT_EQ(as("", {"search", "--count"}).out, std::to_string(4 * (kOwn + kShared)) + "\n");
    const Ran check = as("w0", {"index", "--check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Writers of one source on overlapping roots (a tree and a folder in it)
// hold different locks and run at once: after a first index and after a
// re-run over files removed and added, the index holds the tree exactly.
TEST_F(Sources, WritersOfOverlappingRootsKeepTheTreeExact) {
    const fs::path top = tree("top", 40), inner = top / "d1";
    const auto stored = [&] {
        std::set<std::string> files;
        for (const auto& line : as("", {"search", "--json", "source:s"}).lines()) {
            EXPECT_TRUE(files.insert(line.at("path")).second) << line.at("path") << " twice";
        }
        return files;
    };
    const auto on_disk = [&] {
        std::set<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(top)) {
            if (e.is_regular_file()) files.insert(e.path().string());
        }
        return files;
    };
    const auto both_at_once = [&] {
        for (const Ran& r : run_together({args_as("s", {"index", "-j", "2", top.string()}),
                                          args_as("s", {"index", "-j", "2", inner.string()})})) {
            ASSERT_EQ(r.status, 0) << r.err;
        }
    };
    both_at_once();
    EXPECT_EQ(stored(), on_disk());

    for (const char* gone : {"d1/f1.txt", "d1/f3.txt", "d0/f0.txt"}) fs::remove(top / gone);
    write("top/d1/new.txt", "y\n");
    write("top/d0/new.txt", "y\n");
    both_at_once();
    EXPECT_EQ(stored(), on_disk());
    const Ran check = as("s", {"index", "--check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Two machines index their own trees into one server over loopback TCP at
// once; a third process's search shows both, each file of another source
// as NAME:PATH in every form, and source: narrows it.
TEST_F(Sources, ASearchSeesEverySourceAsNamePath) {
    const fs::path alpha = tree("alpha", 2), beta = tree("beta", 1);
    for (const Ran& r : run_together({args_as("alpha", {"index", alpha.string()}), args_as("beta", {"index", beta.string()})})) {
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string a0 = (alpha / "d0/f0.txt").string(), a1 = (alpha / "d1/f1.txt").string(),
                      b0 = (beta / "d0/f0.txt").string();
    EXPECT_EQ(as("", {"search"}).out, "alpha:" + a0 + "\nalpha:" + a1 + "\nbeta:" + b0 + "\n");
    EXPECT_EQ(as("alpha", {"search"}).out, a0 + "\n" + a1 + "\nbeta:" + b0 + "\n");
    EXPECT_EQ(as("beta", {"search", "-0", "name:f0.txt"}).out, "alpha:" + a0 + std::string(1, '\0') + b0 + '\0');
    const std::string long_form = as("alpha", {"search", "--long", "path:" + beta.string()}).out;
    EXPECT_TRUE(long_form.starts_with("beta:" + b0 + "\n  ")) << long_form;
    EXPECT_EQ(as("", {"search", "--count"}).out, "3\n");
    EXPECT_EQ(as("", {"search", "source:beta"}).out, "beta:" + b0 + "\n");
    EXPECT_EQ(as("", {"search", "--count", "-source:beta"}).out, "2\n");

    // The JSON line names every file's source, its own included.
    const Ran json = as("alpha", {"search", "--json", "name:f0.txt"});
    ASSERT_EQ(json.lines().size(), 2u);
    EXPECT_EQ(json.lines()[0].at("source"), "alpha");
    EXPECT_EQ(json.lines()[0].at("path"), a0);
    EXPECT_EQ(json.lines()[1].at("source"), "beta");
    EXPECT_EQ(json.lines()[1].at("path"), b0);
    EXPECT_TRUE(json.out.starts_with("{\"path\":")) << json.out;

    // status counts every source; info reads one, named by --source.
    const Ran status = as("alpha", {"status"});
    EXPECT_NE(status.out.find("  source: alpha (the files and roots below are its own)\n  files: 2\n"
                              "by source:\n  alpha: 2\n  beta: 1\n"),
              std::string::npos)
        << status.out;
    const auto by_source = nlohmann::json::parse(as("beta", {"status", "--json"}).out).at("by_source");
    EXPECT_EQ(by_source, nlohmann::json::parse(R"([{"source":"alpha","files":2},{"source":"beta","files":1}])"));
    EXPECT_EQ(as("alpha", {"info", b0}).status, 1);
    const Ran info = as("beta", {"info", "--json", b0});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.lines().at(0).at("source"), "beta");
    EXPECT_NE(as("beta", {"info", b0}).out.find("\n  source: beta\n"), std::string::npos);
}

}  // namespace
}  // namespace e2e
