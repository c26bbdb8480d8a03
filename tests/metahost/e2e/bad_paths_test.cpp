// Paths that cannot be imported each get one outcome, and never stop the run.
#include <sys/stat.h>

#include "e2e/run_metahost.h"

namespace e2e {
namespace {

using nlohmann::json;

class MetahostBadPaths : public Scratch {};

TEST_F(MetahostBadPaths, EachGetsOneOutcomeAndTheRunGoesOn) {
    write("dir.iff/inner.txt", "hello\n");  // a directory with a file's name is walked
    write("plain.txt", "hello\n");
    fs::create_symlink(path("nowhere"), path("dangling.txt"));
    fs::create_symlink(path("loop-b"), path("loop-a"));
    fs::create_symlink(path("loop-a"), path("loop-b"));
    ASSERT_EQ(::mkfifo(path("fifo.txt").c_str(), 0600), 0);
    const std::string not_utf8 = "bad-\xff\xfe-name.txt";
    write(not_utf8, "hello\n");
    {
        // Several GiB, sparse: detection reads the first bytes only; the host
        // cannot give the importer the whole file, and says so.
        const fs::path huge = write("huge.iff", "");
        fs::resize_file(huge, 5ull << 30);
    }
    write("last.txt", "hello\n");

    const Ran r = run({"import", "--json", "-j", "4", "--plugins", kTestPlugins, path("missing.txt").string(),
                       path("plain.txt").string() + "/", path("fifo.txt").string(), dir_.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = r.lines();
    struct Expected {
        std::string path;
        const char* status;
        const char* detail;
    };
    const Expected expected[] = {
        {"missing.txt", "unreadable", "No such file or directory"},
        {"plain.txt/", "unreadable", "Not a directory"},
        {"fifo.txt", "unreadable", "not a regular file"},  // named; in the walk below it is skipped
        {not_utf8, "imported", nullptr},
        {"dangling.txt", "unreadable", "dangling symbolic link"},
        {"dir.iff/inner.txt", "imported", nullptr},
        {"huge.iff", "unreadable", "5368709120 bytes, more than an importer can address (4 GiB)"},
        {"last.txt", "imported", nullptr},
        {"loop-a", "unreadable", "symbolic link loop"},
        {"loop-b", "unreadable", "symbolic link loop"},
        {"plain.txt", "imported", nullptr},
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        const std::string p = dir_.string() + "/" + expected[i].path;
        if (!lines[i].contains("path_bytes")) {
            EXPECT_EQ(lines[i]["path"], p);
        }
        EXPECT_EQ(lines[i]["status"], expected[i].status);
        if (expected[i].detail) {
            EXPECT_EQ(lines[i]["detail"], expected[i].detail);
        }
        if (std::string(expected[i].status) == "unreadable" && expected[i].path != "huge.iff") {
            EXPECT_TRUE(lines[i]["content_type"].is_null());
            EXPECT_TRUE(lines[i]["importer"].is_null());
        }
    }
    // The name that is not UTF-8: valid JSON, U+FFFD for each bad byte, the exact bytes in hex.
    EXPECT_NE(r.err.find(" s; 1 skipped\n"), std::string::npos) << r.err;
    EXPECT_EQ(lines[3]["path"], dir_.string() + "/bad-\xEF\xBF\xBD\xEF\xBF\xBD-name.txt");
    std::string hex;
    for (unsigned char c : dir_.string() + "/" + not_utf8) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    EXPECT_EQ(lines[3]["path_bytes"], hex);
    EXPECT_FALSE(lines[10].contains("path_bytes"));
}

TEST_F(MetahostBadPaths, NotesWithANameThatIsNotUtf8AreDeclinedAndTheMessageStaysOffStdout) {
    write("notes-\xff.dbgnotes", "session: name is not UTF-8\n");
    const Ran r = run({"import", "--json", dir_.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["importer"], "session_extractor");
    EXPECT_EQ(lines[0]["status"], "declined");
    EXPECT_NE(r.err.find("failed to convert path or uti to a c-string."), std::string::npos) << r.err;
}

TEST_F(MetahostBadPaths, UnreadableFileAndDirectory) {
    write("locked/inner.txt", "hello\n");
    // Typed by name (no importer; notes; a picture) and by bytes: each is
    // unreadable, whether metahost or the importer found it so.
    const char* secrets[] = {"secret.txt", "secret.dbgnotes", "secret.iff", "secret"};
    for (const char* name : secrets) {
        write(name, "session: hello\n");
        fs::permissions(path(name), fs::perms::none);
    }
    fs::permissions(path("locked"), fs::perms::none);
    const Ran r = run_without_root({"import", "--json", dir_.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.line_for("locked")["status"], "unreadable");
    for (const char* name : secrets) {
        SCOPED_TRACE(name);
        EXPECT_EQ(r.line_for(name)["status"], "unreadable");
        EXPECT_EQ(r.line_for(name)["detail"], "Permission denied");
    }
}

}  // namespace
}  // namespace e2e
