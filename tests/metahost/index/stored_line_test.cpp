// What the index stores of an outcome gives back its import --json line
// byte for byte, at the path the file has now; lines an older index stored
// become the same fields.
#include <gtest/gtest.h>

#include "index/stored_line.h"
#include "output/output.h"

namespace metahost::index {
namespace {

FileResult raised_at(const std::string& path) {
    FileResult r;
    r.path = path;
    r.stat = FileStat{4096, 1'700'000'000'123'456'789};
    r.content_type = "text/plain";
    r.importer = "notes";
    r.status = Status::Error;
    r.error_name = "E";
    r.error_reason = "\"path\":\"not this\"";
    r.attributes = {{"path", "an attribute named path"}, {"n", 1.5}, {"size", 3}};
    return r;
}

// A file that moves keeps its fields: its line at the new path is the line
// written for a file there.
TEST(StoredLine, FieldsAtANewPathMakeTheLineWrittenThere) {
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
        {"control bytes", "/t/\x01\n", "/t/\x7f\t"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FileResult from = raised_at(row.from);
        const std::string fields = stored_fields(from, *from.stat);
        EXPECT_EQ(stored_line(row.from, fields), json_line(from));
        EXPECT_EQ(stored_line(row.to, fields), json_line(raised_at(row.to)));
        const FileResult back = result_from_fields(row.to, fields);
        EXPECT_EQ(back.path, row.to);
        EXPECT_EQ(back.error_reason, from.error_reason);
        EXPECT_EQ(back.attributes, from.attributes);
        EXPECT_TRUE(sound_fields(fields));
    }
}

// A shared index's line names the file's source after the path keys, with
// its bytes beside it when they are not UTF-8; a line kept whole stays so.
TEST(StoredLine, TheSourceFollowsThePathKeys) {
    const FileResult r = raised_at("/t/\xff");
    const std::string fields = stored_fields(r, *r.stat);
    const std::string line = json_line(r), path_keys = line.substr(0, line.find(",\"size\":"));
    ASSERT_TRUE(path_keys.ends_with(R"(,"path_bytes":"2f742fff")")) << line;
    const auto with = [&](const std::string& source) {
        std::string out;
        append_stored_line(r.path, fields, out, source);
        return out;
    };
    EXPECT_EQ(with(""), line);
    EXPECT_EQ(with("build7"), path_keys + R"(,"source":"build7")" + line.substr(path_keys.size()));
    EXPECT_EQ(with("b\xfe"), path_keys + ",\"source\":\"b\xEF\xBF\xBD\",\"source_bytes\":\"62fe\"" +
                                 line.substr(path_keys.size()));
    std::string kept;
    append_stored_line("/t/x", R"({"path":"/t/x","status":"imported"})", kept, "build7");
    EXPECT_EQ(kept, R"({"path":"/t/x","status":"imported"})");
}

// Lines of an older index: with their size and mtime or from before lines
// had them (taken from the stamp then), with one path key or two; what is
// not a result line is kept whole and given back as it was.
TEST(StoredLine, OldLinesBecomeTheSameFields) {
    const FileStat stamp{4096, 1'700'000'000'123'456'789};
    const auto without_stat = [](FileResult r) {
        r.stat.reset();
        return json_line(r);
    };
    struct Row {
        const char* name;
        std::string path;
        std::string old_line;
        std::string line;  // as it reads now
    };
    const std::string odd = "/t/bad\xff";
    const std::vector<Row> rows = {
        {"with size and mtime", "/t/a", json_line(raised_at("/t/a")), json_line(raised_at("/t/a"))},
        {"without them", "/t/a", without_stat(raised_at("/t/a")), json_line(raised_at("/t/a"))},
        {"without them, a path that is not UTF-8", odd, without_stat(raised_at(odd)), json_line(raised_at(odd))},
        {"its own size and mtime, not the stamp's", "/t/a", R"({"path":"/t/a","size":1,"mtime":"x","status":"imported"})",
         R"({"path":"/t/a","size":1,"mtime":"x","status":"imported"})"},
        {"a path whose key ends the line", "/t/a", R"({"path":"/t/a"})",
         R"({"path":"/t/a","size":4096,"mtime":"2023-11-14T22:13:20.123456789Z"})"},
        {"not a result line", "/t/a", "not a line", "not a line"},
        {"an object without the path first", "/t/a", R"({"status":"imported","path":"/t/a"})",
         R"({"status":"imported","path":"/t/a"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(stored_line(row.path, fields_of_line(row.old_line, stamp)), row.line);
    }
    EXPECT_TRUE(sound_fields(fields_of_line(without_stat(raised_at("/t/a")), stamp)));
    EXPECT_TRUE(sound_fields(R"({"status":"imported","path":"/t/a"})")) << "a whole line kept";
    EXPECT_FALSE(sound_fields("not a line"));
    EXPECT_FALSE(sound_fields(R"({"size":1,"mtime":"x"})"));
}

}  // namespace
}  // namespace metahost::index
