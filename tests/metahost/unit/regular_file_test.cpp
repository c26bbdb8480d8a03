// Files opened only when they are regular, without an open that can wait,
// and modules loaded through the descriptor that was checked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/regular_file.h"
#include "support/temp_dir.h"

namespace metahost {
namespace {

TEST(RegularFile, OnlyRegularFilesOpenAndNothingIsWaitedOn) {
    const testsupport::ScratchDir dir("regular-file");
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        std::string path;
        std::string reason;  // empty: it opens
    };
    const Row rows[] = {
        {dir.write("plain", "x"), ""},
        {fifo, "a FIFO, not a regular file"},
        {"/dev/null", "a character device, not a regular file"},
        {dir.path().string(), "a directory, not a regular file"},
        {(dir.path() / "missing").string(), "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::string reason;
        const FileDescriptor file = open_regular_file(row.path, reason);
        EXPECT_EQ(static_cast<bool>(file), row.reason.empty());
        EXPECT_EQ(reason, row.reason);
        EXPECT_EQ(not_regular_file(row.path), row.reason.starts_with("a ") ? row.reason : "");
        std::string why;
        void* module = open_regular_module(row.path, RTLD_NOW | RTLD_LOCAL, why);
        EXPECT_EQ(module, nullptr);
        if (!row.reason.empty()) {
            EXPECT_EQ(why, row.path + ": " + row.reason);
        }
    }
}

// The loader knows a module by the /proc/self/fd name it was loaded by; a
// second module whose descriptor gets the same number is still itself.
TEST(RegularFile, EachModuleLoadsAsItselfThoughDescriptorNumbersRecur) {
    std::string why;
    void* first = open_regular_module(METAHOST_TEST_PLUGINS "/scripted_importer.so", RTLD_NOW | RTLD_LOCAL, why);
    ASSERT_NE(first, nullptr) << why;
    void* second = open_regular_module(METAHOST_TEST_PLUGINS "/stalling_importer.so", RTLD_NOW | RTLD_LOCAL, why);
    ASSERT_NE(second, nullptr) << why;
    EXPECT_NE(first, second);
    void* again = open_regular_module(METAHOST_TEST_PLUGINS "/scripted_importer.so", RTLD_NOW | RTLD_LOCAL, why);
    EXPECT_EQ(again, first) << "the same file is the same module";
    for (void* m : {first, second, again}) ::dlclose(m);
}

}  // namespace
}  // namespace metahost
