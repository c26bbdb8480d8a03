// The record of an index's running writers: what a writer puts there is
// read back while it runs and gone once it ends, however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "store_sqlite/writer_record.h"
#include "support/temp_dir.h"

namespace metahost::index {
namespace {

namespace fs = std::filesystem;

class Writers : public ::testing::Test {
protected:
    std::string db() const { return (scratch_.path() / "index.db").string(); }
    std::string record_text() const {
        std::ifstream in(writer_record_file(db()), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A child that registers as `command` and waits to be killed; its pid.
    pid_t child_writer(const std::string& command) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            const WriterRecord mine(db(), command, {"/child"});
            (void)!::write(ready[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        return pid;
    }
    static void kill_and_wait(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    testsupport::ScratchDir scratch_{"metahost-writers"};
};

TEST_F(Writers, RunningWritersAreListedWithTheirRootsUntilTheyEnd) {
    EXPECT_TRUE(running_writers(db()).empty());  // no record at all
    const int64_t before = std::time(nullptr);
    std::vector<RunningWriter> seen;
    {
        // Any byte fits in a root: tabs, line feeds and backslashes are escaped.
        const WriterRecord watch(db(), "watch", {"/home/u", "/odd\tname\nwith\\slash"});
        const WriterRecord forget(db(), "forget", {});
        seen = running_writers(db());
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].command, "watch");
    EXPECT_EQ(seen[0].pid, ::getpid());
    EXPECT_EQ(seen[0].roots, (std::vector<std::string>{"/home/u", "/odd\tname\nwith\\slash"}));
    EXPECT_GE(seen[0].since, before);
    EXPECT_LE(seen[0].since, std::time(nullptr));
    EXPECT_EQ(seen[1].command, "forget");
    EXPECT_TRUE(seen[1].roots.empty());
    EXPECT_EQ(describe_writers(seen), "metahost watch (pid " + std::to_string(::getpid()) + "), metahost forget (pid " +
                                          std::to_string(::getpid()) + ")");
    EXPECT_TRUE(running_writers(db()).empty());
    EXPECT_EQ(record_text(), "");
}

// A writer killed with SIGKILL leaves its line; it is ignored at once and
// dropped by the next writer, whose own line is read as it is.
TEST_F(Writers, AKilledWritersLineIsIgnoredAndDropped) {
    const pid_t killed = child_writer("watch");
    const pid_t alive = child_writer("index");
    ASSERT_EQ(running_writers(db()).size(), 2u);
    kill_and_wait(killed);
    const std::string left = record_text();
    EXPECT_NE(left.find(std::to_string(killed) + "\t"), std::string::npos) << left;
    const auto after = running_writers(db());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].pid, alive);
    {
        const WriterRecord next(db(), "forget", {"/x"});
        EXPECT_EQ(record_text().find(std::to_string(killed) + "\t"), std::string::npos) << record_text();
        EXPECT_EQ(running_writers(db()).size(), 2u);
    }
    kill_and_wait(alive);
    EXPECT_TRUE(running_writers(db()).empty());
}

TEST_F(Writers, DamagedLinesAreIgnored) {
    const WriterRecord mine(db(), "watch", {"/r"});
    std::ofstream(writer_record_file(db()), std::ios::app) << "x\t1\t2\tindex\n" << std::to_string(::getpid()) << "\tcut";
    const auto seen = running_writers(db());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].roots, std::vector<std::string>{"/r"});
}

}  // namespace
}  // namespace metahost::index
