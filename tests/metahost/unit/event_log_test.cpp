// The watch's event lines: one strict JSON object per event, the imported
// outcome's keys included, and exact bytes beside any path that is not UTF-8.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <nlohmann/json.hpp>
#include <sstream>

#include "watch/event_log.h"

namespace metahost::watch {
namespace {

// Reads back what the log wrote through the same stream. The rewind flushes pending output and
// allows the switch from writing to reading. A line that is not valid JSON, an empty one included,
// makes parse throw and so fails the test.
std::vector<nlohmann::json> lines_of(FILE* f) {
    std::rewind(f);
    std::string all;
    char buf[4096];
    // Gathers all the bytes before splitting, since a line may straddle two 4096-byte pieces.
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
    log.flush();

    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 4u);
    // Keys compare in alphabetical order because the JSON library sorts an object's keys when it
    // dumps them, so this pins keys and values but not the order they were written in.
    EXPECT_EQ(lines[0].dump(), R"({"attributes":{"pixel_width":4},"content_type":"image/x-ilbm","error":null,)"
                               R"("event":"imported","importer":"ilbm_extractor","path":"/r/pic.iff",)"
                               R"("status":"imported"})");
    // 0xff cannot occur in UTF-8, so the path shows U+FFFD (ef bf bd) in its place, while
    // path_bytes gives the original in hex: 2f 72 2f is "/r/", 62 61 64 is "bad", then ff.
    EXPECT_EQ(lines[1], (nlohmann::json{{"event", "removed"}, {"path", "/r/bad\xef\xbf\xbd"},
                                        {"path_bytes", "2f722f626164ff"}}));
    // "path" is the destination and "from" the source. Only the source has a bytes key, as "/r/b"
    // is valid UTF-8.
    EXPECT_EQ(lines[2], (nlohmann::json{{"event", "moved"}, {"path", "/r/b"}, {"from", "/r/a\xef\xbf\xbd"},
                                        {"from_bytes", "2f722f61fe"}}));
    EXPECT_EQ(lines[3], (nlohmann::json{{"event", "rescan"}, {"path", "/r"}, {"reason", "why"}}));
    std::fclose(out);
}

// An event that cannot be written is thrown at once, with the reason: at
// the flush of a buffered stream, at the line itself of an unbuffered one.
TEST(EventLog, WriteFailuresAreThrown) {
    // By default, SIGPIPE would kill the test process at the write to the readerless pipe;
    // ignored, it lets that write fail with EPIPE instead. The previous handling is restored at
    // the end.
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    struct Row {
        const char* name;
        FILE* out;
        int buffering;
        std::errc error;
    };
    const Row rows[] = {
        {"a full disk, buffered", std::fopen("/dev/full", "w"), _IOFBF, std::errc::no_space_on_device},
        {"a reader gone, unbuffered", ::fdopen(fds[1], "w"), _IONBF, std::errc::broken_pipe},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.out, nullptr);
        // Must come before any other operation on the stream. The /dev/full row needs the full
        // buffering: its bytes are accepted into the buffer and fail only when flushed.
        std::setvbuf(row.out, nullptr, row.buffering, 4096);
        Diagnostics diagnostics;
        EventLog log(row.out, true, true, diagnostics);
        try {
            // Either call may throw, depending on the buffering; the failure below is recorded
            // only when both return.
            log.removed("/r/a");
            log.ready(1);
            ADD_FAILURE() << "no failure thrown";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::make_error_condition(row.error)) << e.what();
            EXPECT_NE(std::string(e.what()).find("writing the events failed"), std::string::npos) << e.what();
        }
        std::fclose(row.out);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace metahost::watch
