// Where the index lives, and how paths are made absolute for it.
#include <gtest/gtest.h>

#include <filesystem>

#include "index/index_location.h"

namespace metahost::index {
namespace {

TEST(IndexLocation, OptionThenEnvironmentThenDataHomeThenHome) {
    struct Row {
        const char* name;
        std::optional<std::string> option;
        const char *db, *data, *home;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"option first", "mine.db", "/env.db", "/data", "/home/u", "mine.db"},
        {"then METAHOST_DB", std::nullopt, "/env.db", "/data", "/home/u", "/env.db"},
        {"then XDG_DATA_HOME", std::nullopt, nullptr, "/data", "/home/u", "/data/metahost/index.db"},
        {"empty settings are unset", std::nullopt, "", "", "/home/u", "/home/u/.local/share/metahost/index.db"},
        {"a relative data home is ignored", std::nullopt, nullptr, "data", "/home/u",
         "/home/u/.local/share/metahost/index.db"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(index_location(row.option, row.db, row.data, row.home), row.expected);
    }
}

TEST(IndexLocation, PathsAreMadeAbsoluteAsTheyRead) {
    const std::string cwd = std::filesystem::current_path().string();
    struct Row {
        std::string path, expected;
    };
    const std::vector<Row> rows = {
        {"/a/b", "/a/b"},         {"/a//b/", "/a/b"},    {"/a/./b/.", "/a/b"}, {"/a/../b", "/b"},
        {"/..", "/"},             {"/", "/"},            {"x", cwd + "/x"},    {".", cwd},
        {"x/../y", cwd + "/y"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(absolute_path(row.path), row.expected);
    }
}

}  // namespace
}  // namespace metahost::index
