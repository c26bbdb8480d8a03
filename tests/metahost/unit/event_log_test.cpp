// The watch's event lines: one strict JSON object per event, the imported
// outcome's keys included, and exact bytes beside any path that is not UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "watch/event_log.h"

namespace metahost::watch {
namespace {

std::vector<nlohmann::json> lines_of(FILE* f) {
    std::rewind(f);
    std::string all;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
    std::vector<nlohmann::json> lines;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

TEST(EventLog, JsonLines) {
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Diagnostics diagnostics;
    EventLog log(out, true, true, diagnostics);
    FileResult r;
    r.path = "/r/pic.iff";
    r.content_type = "image/x-ilbm";
    r.importer = "ilbm_extractor";
    r.status = Status::Imported;
    r.attributes = {{"pixel_width", 4}};
    log.imported(r);
    log.removed("/r/bad\xff");
    log.moved("/r/a\xfe", "/r/b");
    log.rescan("/r", "why");
    ASSERT_TRUE(log.flush());

    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].dump(), R"({"attributes":{"pixel_width":4},"content_type":"image/x-ilbm","error":null,)"
                               R"("event":"imported","importer":"ilbm_extractor","path":"/r/pic.iff",)"
                               R"("status":"imported"})");
    EXPECT_EQ(lines[1], (nlohmann::json{{"event", "removed"}, {"path", "/r/bad\xef\xbf\xbd"},
                                        {"path_bytes", "2f722f626164ff"}}));
    EXPECT_EQ(lines[2], (nlohmann::json{{"event", "moved"}, {"path", "/r/b"}, {"from", "/r/a\xef\xbf\xbd"},
                                        {"from_bytes", "2f722f61fe"}}));
    EXPECT_EQ(lines[3], (nlohmann::json{{"event", "rescan"}, {"path", "/r"}, {"reason", "why"}}));
    std::fclose(out);
}

}  // namespace
}  // namespace metahost::watch
