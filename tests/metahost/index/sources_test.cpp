// Several sources in one server's index through the built program: each
// --source indexes, searches and forgets only its own rows.
#include <gtest/gtest.h>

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
    Ran as(const std::string& source, std::vector<std::string> args) const {
        args.insert(args.begin() + 1, {"--db", db_->location(), "--source", source});
        if (args[0] == "index") args.insert(args.end() - 1, {"--in-process", "--plugins", kTestPlugins, "-q"});
        return run(args);
    }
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

}  // namespace
}  // namespace e2e
