// SIGINT and SIGTERM stop an import run in metahost's own process even while
// an importer's call never returns: the lines finished are written in walk
// order, and metahost ends with 130 or 143 without waiting for the call. The
// same holds for index and watch runs.
#include "e2e/run_metahost.h"

namespace e2e {
namespace {

class InProcessStop : public Scratch {};

TEST_F(InProcessStop, AnImporterThatNeverReturnsDoesNotHoldBackTheStop) {
    write("1.in", "fine\n");
    write("2.in", "stall\n");
    write("3.in", "fine\n");
    struct Row {
        const char* what;
        int sig;
        int status;
        std::vector<std::string> args;
        std::vector<std::string> written;  // file names, in order
        std::vector<std::string> left_out;
    };
    const std::string dir = dir_.string();
    const Row rows[] = {
        {"SIGTERM, one thread", SIGTERM, 143, {"-j", "1", dir}, {"1.in"}, {"2.in", "3.in"}},
        {"SIGINT, one thread", SIGINT, 130, {"-j", "1", dir}, {"1.in"}, {"2.in", "3.in"}},
        // 3.in may be imported by another thread, and then it is written.
        {"SIGTERM, four threads", SIGTERM, 143, {"-j", "4", dir}, {"1.in"}, {"2.in"}},
        {"SIGTERM, the file named alone", SIGTERM, 143, {path("2.in").string()}, {}, {"2.in"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path out = base_ / "out";
        std::vector<std::string> args = {"import", "--json", "--plugins", kTestPlugins, "--importer",
                                         "scripted_importer"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Running m(args, out);
        const std::string caller = m.wait_for("stalling in ");
        ASSERT_EQ(caller, std::to_string(m.pid())) << "the call is in metahost's own process";
        EXPECT_EQ(m.signal_and_wait(row.sig, 30), row.status) << "-1: still running 30 s after the signal";
        EXPECT_NE(m.rest_of_err().find("1 importer call has not returned: metahost ends without waiting for it"),
                  std::string::npos);
        Ran r;
        r.out = slurp(out);
        std::vector<std::string> names;
        for (const auto& line : r.lines()) names.push_back(fs::path(line.at("path").get<std::string>()).filename());
        size_t at = 0;
        for (const std::string& name : row.written) {
            const auto found = std::find(names.begin() + static_cast<ptrdiff_t>(at), names.end(), name);
            ASSERT_NE(found, names.end()) << name << " missing or out of order in\n" << r.out;
            at = static_cast<size_t>(found - names.begin()) + 1;
        }
        for (const std::string& name : row.left_out) {
            EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name << " written:\n" << r.out;
        }
    }
}

// The same for index --in-process: what was stored stays, and the next run
// finishes the job.
TEST_F(InProcessStop, AnIndexRunStopsTooAndTheNextOneFinishes) {
    write("1.in", "fine\n");
    write("2.in", "stall\n");
    const std::string db = (base_ / "index.db").string();
    const std::vector<std::string> args = {"index", "--in-process", "-j", "1", "--db", db, "--plugins", kTestPlugins,
                                           dir_.string()};
    Running m(args, base_ / "out");
    ASSERT_EQ(m.wait_for("stalling in "), std::to_string(m.pid()));
    EXPECT_EQ(m.signal_and_wait(SIGTERM, 30), 143) << "-1: still running 30 s after the signal";
    const std::string err = m.rest_of_err();
    EXPECT_NE(err.find("interrupted: "), std::string::npos) << err;
    EXPECT_NE(err.find("1 importer call has not returned"), std::string::npos) << err;
    write("2.in", "fine\n");
    const Ran next = run_within(60, args);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(run({"search", "--db", db, "--count"}).out, "2\n");
}

// A watch stops at the first signal too, whether the call that never returns
// is in its first scan or in a change after it: what was finished is stored,
// and the next run finishes the job.
TEST_F(InProcessStop, AWatchStopsInItsFirstScanAndInALaterChange) {
    write("1.in", "fine\n");
    const struct Row {
        const char* what;
        bool stalls_in_first_scan;
    } rows[] = {{"in the first scan", true}, {"in a change after it", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string db = (base_ / (std::string(row.stalls_in_first_scan ? "first" : "later") + ".db")).string();
        fs::remove(dir_ / "2.in");
        if (row.stalls_in_first_scan) write("2.in", "stall\n");
        Running m({"watch", "--in-process", "-j", "1", "--db", db, "--plugins", kTestPlugins, dir_.string()},
                  base_ / "out");
        if (!row.stalls_in_first_scan) {
            m.wait_for("watching ");
            write("2.in", "stall\n");
        }
        ASSERT_EQ(m.wait_for("stalling in "), std::to_string(m.pid()));
        EXPECT_EQ(m.signal_and_wait(SIGTERM, 30), 143) << "-1: still running 30 s after the signal";
        const std::string err = m.rest_of_err();
        EXPECT_NE(err.find("interrupted: "), std::string::npos) << err;
        EXPECT_NE(err.find("1 importer call has not returned"), std::string::npos) << err;
        EXPECT_EQ(run({"search", "--db", db, "--count"}).out, "1\n");
        write("2.in", "fine\n");
        const Ran next = run_within(60, {"index", "--in-process", "--db", db, "--plugins", kTestPlugins, dir_.string()});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(run({"search", "--db", db, "--count"}).out, "2\n");
    }
}

}  // namespace
}  // namespace e2e
