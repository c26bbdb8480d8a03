// Where the index lives, and how paths are made absolute for it.
#include <gtest/gtest.h>

#include <filesystem>

#include "index/index_location.h"
#include "index/index_store.h"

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
        EXPECT_EQ(index_location(row.option, row.db, row.data, row.home).text, row.expected);
    }
}

TEST(IndexLocation, ALocationNamesItsStore) {
    struct Row {
        const char* location;
        const char* store;  // null: refused
    };
    const Row rows[] = {
        {"index.db", "SQLite"},
        {"/a/b/index.db", "SQLite"},
        {"a=b.db", "SQLite"},  // not a keyword of the server's settings
        {"hosts=x", "SQLite"},
        {"./host=x", "SQLite"},
        {"dir/postgresql://x", "SQLite"},  // a scheme only at the start
        {"postgresql://host/db", "PostgreSQL"},
        {"postgres://host/db", "PostgreSQL"},
        {"service=NAME", "PostgreSQL"},
        {"host=h dbname=d", "PostgreSQL"},
        {"  dbname = d", "PostgreSQL"},
        {"mysql://host/db", nullptr},
        {"file://x.db", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.location);
        if (row.store == nullptr) {
            EXPECT_THROW(store_location(row.location), IndexError);
            continue;
        }
        EXPECT_STREQ(store_location(row.location).backend->name, row.store);
        EXPECT_EQ(names_local_files(row.location), std::string(row.store) == "SQLite");
    }
}

TEST(IndexLocation, MessagesLeavePasswordsOut) {
    struct Row {
        const char *location, *shown;
    };
    const Row rows[] = {
        {"postgresql://me:pw@host/db", "postgresql://me:***@host/db"},
        {"postgresql://me@host/db?password=pw&sslmode=require", "postgresql://me@host/db?password=***&sslmode=require"},
        {"postgresql://host/a:b@c", "postgresql://host/a:b@c"},  // no user in it
        {"postgres://me:p@ss@host", "postgres://me:***@host"},  // the last '@' ends the user
        {"host=h password = 'it\\'s x' dbname=d", "host=h password = *** dbname=d"},
        {"password=pw", "password=***"},
        {"/srv/password=x.db", "/srv/password=x.db"},  // a file's name is shown as it is
    };
    for (const Row& row : rows) EXPECT_EQ(store_location(row.location).described(), row.shown);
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
