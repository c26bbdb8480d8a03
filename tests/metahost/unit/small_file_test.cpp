// Reading a small file whole within a bound, whatever size the file reports;
// only a regular file, and never waiting on one that is not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "base/small_file.h"
#include "support/temp_dir.h"

namespace metahost {
namespace {

std::string whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SmallFile, ReadsWithinTheBoundWhateverSizeTheFileReports) {
    const testsupport::ScratchDir dir("small-file");
    const std::string sixteen = dir.write("sixteen", "0123456789abcdef");
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Files under /proc report a size of 0 and hold more: they are read to
    // their end all the same, and still bounded.
    const std::string proc = "/proc/version";
    const size_t proc_size = whole(proc).size();
    ASSERT_GT(proc_size, 16u);
    struct Row {
        const char* name;
        std::string path;
        size_t limit;
        bool ok;
        size_t size;         // when ok
        std::string reason;  // when not
    };
    const Row rows[] = {
        {"a file below the bound", sixteen, 64, true, 16, ""},
        {"a file of exactly the bound", sixteen, 16, true, 16, ""},
        {"an empty file", dir.write("empty", ""), 16, true, 0, ""},
        {"a file past the bound", sixteen, 15, false, 0, "larger than 15 bytes"},
        {"a file reporting no size", proc, 1 << 20, true, proc_size, ""},
        {"a file reporting no size, past the bound", proc, 16, false, 0, "larger than 16 bytes"},
        {"a directory", dir.path().string(), 16, false, 0, "a directory, not a regular file"},
        {"a FIFO, not waited on", fifo, 16, false, 0, "a FIFO, not a regular file"},
        {"a missing file", (dir.path() / "missing").string(), 16, false, 0, "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = "stale";
        std::string reason;
        ASSERT_EQ(read_small_file(row.path, row.limit, text, reason), row.ok) << reason;
        if (row.ok) {
            EXPECT_EQ(text, whole(row.path));
            EXPECT_EQ(text.size(), row.size);
        } else {
            EXPECT_EQ(reason, row.reason);
        }
    }
}

}  // namespace
}  // namespace metahost
