// A stored line moved to a new path reads exactly as the line written for a
// file at that path: the path keys are written again, the rest is kept.
#include <gtest/gtest.h>

#include "store_sqlite/moved_paths.h"
#include "output.h"

namespace metahost::index {
namespace {

TEST(MovedPaths, LineAtANewPathIsTheLineWrittenThere) {
    struct Row {
        const char* name;
        std::string from;
        std::string to;
    };
    const std::vector<Row> rows = {
        {"plain", "/t/d/x.txt", "/u/e/x.txt"},
        {"quotes and backslashes in the old path", "/t/a\"b\\\\\"c", "/t/plain"},
        {"quotes in the new path", "/t/plain", "/t/\"q\"\\\\"},
        {"from a path that is not UTF-8", "/t/bad\xff", "/t/good"},
        {"to a path that is not UTF-8", "/t/good", "/t/bad\xfe"},
    };
    FileResult r;
    r.content_type = "text/plain";
    r.importer = "notes";
    r.status = Status::Error;
    r.error_name = "E";
    r.error_reason = "\"path\":\"not this\"";
    r.attributes = {{"path", "an attribute named path"}, {"n", 1.5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        r.path = row.from;
        const std::string stored = json_line(r);
        r.path = row.to;
        EXPECT_EQ(line_at(stored, row.to), json_line(r));
    }
    EXPECT_EQ(line_at("not a line", "/t/x"), "not a line");
}

}  // namespace
}  // namespace metahost::index
