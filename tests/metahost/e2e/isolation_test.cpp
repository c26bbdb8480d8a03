// --isolate: a plug-in that crashes, aborts or hangs costs one file; the
// worker is restarted and the run goes on, with the files that waited behind
// it; what a plug-in answers is bounded; workers die with metahost, and a
// signal stops the run with what was finished written. And a plug-in that
// leaves an instance alive is reported at unload, in the process and in a
// worker.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <set>

#include "e2e/run_metahost.h"

namespace e2e {
namespace {

// Runs the built metahost over a scratch folder of small files whose text tells a test importer to
// crash, stall, print or go on, then checks the JSON lines, the exit status and standard error.
// File names fix the walk order, and a bad file is usually followed by a good one, which shows
// that the run went on. statuses() lists the outcomes in the order they were written, so one
// comparison covers both outcome and order. The signal test starts the program through Running
// instead of run(), because it must act while an import is still stalled.
class MetahostIsolation : public Scratch {
protected:
    std::vector<std::string> statuses(const Ran& r) const {
        std::vector<std::string> s;
        for (const auto& l : r.lines()) s.push_back(l["status"]);
        return s;
    }
};

TEST_F(MetahostIsolation, CrashAndAbortCostOneFileEach) {
    write("1.in", "fine\n");
    write("2.in", "segv\n");
    write("3.in", "fine\n");
    write("4.in", "abort\n");
    write("5.in", "fine\n");
    // With one job, 3.in and 5.in need a worker started after a crash. With three jobs the lines
    // must still come out in walk order, whichever file ends first.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const Ran r = run({"import", "--json", "--isolate", "-j", jobs, "--plugins", kTestPlugins, "--importer",
                           "crashing_importer", dir_.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(statuses(r), (std::vector<std::string>{"imported", "crashed", "imported", "crashed", "imported"}))
            << r.out << r.err;
        const auto crashed = r.line_for("2.in");
        EXPECT_EQ(crashed["importer"], "crashing_importer");
        EXPECT_NE(crashed["detail"].get<std::string>().find("worker process"), std::string::npos) << crashed;
        EXPECT_EQ(r.line_for("5.in")["attributes"]["test_importer"], "crashing_importer");
    }
}

TEST_F(MetahostIsolation, HangEndsInTimeoutAlsoForASingleFile) {
    write("1.in", "fine\n");
    write("2.in", "stall\n");
    write("3.in", "fine\n");
    // --timeout alone implies --isolate.
    const Ran r = run({"import", "--json", "--timeout", "1.5", "-j", "1", "--plugins", kTestPlugins, "--importer",
                       "stalling_importer", dir_.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(statuses(r), (std::vector<std::string>{"imported", "timeout", "imported"})) << r.out << r.err;
    EXPECT_EQ(r.line_for("2.in")["detail"], "no answer within 1.5 s; the worker was stopped");

    // A file named alone must be held to the deadline as well, and here both options are given
    // together.
    const Ran single = run({"import", "--json", "--isolate", "--timeout", "0.3", "--plugins", kTestPlugins,
                            "--importer", "stalling_importer", path("2.in").string()});
    EXPECT_EQ(statuses(single), std::vector<std::string>{"timeout"});
}

TEST_F(MetahostIsolation, IsolatedResultsEqualInProcessResults) {
    write("a.txt", "hello\n");
    write("b.txt", "raise\n");
    // The byte 0xff is not valid UTF-8, so this name checks that a path reaches the worker and
    // comes back unchanged.
    write("c-\xff.txt", "decline\n");
    const std::vector<std::string> args = {"import", "--json", "--plugins", kTestPlugins, dir_.string(),
                                           kSamples + "/pictures", kSamples + "/notes"};
    auto isolated_args = args;
    isolated_args.push_back("--isolate");
    const Ran in_process = run(args);
    const Ran isolated = run(isolated_args);
    EXPECT_EQ(isolated.status, in_process.status);
    EXPECT_EQ(isolated.out, in_process.out);
    // Exactly one, so that a dump lost on the way from the worker fails the test, and so does one
    // shown twice.
    EXPECT_EQ(isolated.count_in_err("\"com_zorvo_dbgBrelkNumber\" = \"7\";"), 1u) << "the worker's dumps reach stderr";
}

TEST_F(MetahostIsolation, InstanceLeftAliveIsReportedAsThePlugInsFault) {
    write("1.in", "fine\n");
    write("2.in", "fine\n");
    for (bool isolate : {false, true}) {
        SCOPED_TRACE(isolate);
        // One job sends both files through the same process, so the leak is reported once with the
        // total of 2 instead of being split between workers.
        std::vector<std::string> args = {"import", "--json", "-j", "1", "--plugins", kTestPlugins, "--importer",
                                         "leaking_importer", dir_.string()};
        if (isolate) args.push_back("--isolate");
        const Ran r = run(args);
        // Both files were imported, yet a faulty importer still makes the run end with 1.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(statuses(r), (std::vector<std::string>{"imported", "imported"}));
        EXPECT_EQ(r.count_in_err("importer leaking_importer is faulty: 2 instances still alive"), 1u) << r.err;
    }
    // A well-behaved importer leaves nothing behind.
    const Ran clean = run({"import", "--json", "--plugins", kTestPlugins, "--importer", "crashing_importer",
                           path("1.in").string()});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.err.find("faulty"), std::string::npos) << clean.err;
}

TEST_F(MetahostIsolation, AnswerBeyondItsBoundsIsAnErrorAndLastWordsAreKept) {
    // The importer's answer is nested too deeply to be accepted. It must end as an error of this
    // one file, with the worker's next file still handled.
    write("1.in", "deep 15000\n");
    write("2.in", "print-then-segv\n");
    write("3.in", "fine\n");
    const Ran r = run({"import", "--json", "--isolate", "-j", "1", "--plugins", kTestPlugins, "--importer",
                       "scripted_importer", dir_.string()});
    EXPECT_EQ(statuses(r), (std::vector<std::string>{"error", "crashed", "imported"})) << r.out << r.err;
    EXPECT_EQ(r.line_for("1.in")["error"]["name"], "AnswerTooDeep");
    EXPECT_EQ(r.count_in_err("last words of scripted_importer"), 1u) << r.err;
}

TEST_F(MetahostIsolation, FilesBehindAStalledWorkerGoToAnIdleOne) {
    write("00", "stall\n");
    // Bytewise, "00" sorts before "101" to "130", so the stalling file comes first in the walk and
    // the 30 others wait behind it: 31 lines in all.
    for (int i = 1; i <= 30; ++i) write(std::to_string(100 + i), "pid\n");
    const Ran r = run({"import", "--json", "-j", "2", "--timeout", "3", "--plugins", kTestPlugins, "--importer",
                       "scripted_importer", dir_.string()});
    ASSERT_EQ(r.lines().size(), 31u) << r.out << r.err;
    EXPECT_EQ(r.line_for("00")["status"], "timeout");
    const size_t at = r.err.find("stalling in ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // "stalling in " is 12 characters long, so the number read here is the process ID that follows
    // it.
    const long stalled = std::stol(r.err.substr(at + 12));
    // Every other file was imported by the worker that was not stalled, none
    // by the one started after the timeout.
    std::set<long> pids;
    for (const auto& l : r.lines()) {
        if (l["path"].get<std::string>().ends_with("00")) continue;
        EXPECT_EQ(l["status"], "imported") << l;
        if (l["attributes"].contains("pid")) pids.insert(l["attributes"]["pid"].get<long>());
    }
    // The set folds equal IDs together. Once the stalled worker's ID is taken out, a second one
    // left over would mean that the worker started after the timeout had been given files.
    pids.erase(stalled);
    EXPECT_EQ(pids.size(), 1u) << r.out;
}

TEST_F(MetahostIsolation, WorkersStartFromTheRunningProgramEvenWhenItsFileIsGone) {
    // Beside the program, where it finds its libraries.
    const fs::path copy = fs::path(METAHOST_EXE).parent_path() / ("metahost-copy-" + std::to_string(::getpid()));
    fs::copy_file(METAHOST_EXE, copy, fs::copy_options::overwrite_existing);
    write("1.in", "unlink " + copy.string() + "\n");
    write("2.in", "print-then-segv\n");
    write("3.in", "fine\n");
    // The sandbox is off because the importer itself has to delete the copy.
    std::vector<std::string> argv = {"import", "--json", "-j", "1", "--sandbox=off", "--plugins", kTestPlugins,
                                     "--importer", "scripted_importer", dir_.string()};
    // Run the copy: the first file removes it, the second needs a new worker.
    const Ran r = run(argv, {}, [&] {
        // execv wants an array of mutable pointers that ends in null. exe and argv own the
        // characters, so both must outlive the call.
        const std::string exe = copy.string();
        std::vector<char*> args = {const_cast<char*>(exe.c_str())};
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(exe.c_str(), args.data());
        ::_exit(127);
    });
    // Without this check the test could pass with the program file still in place, and the restart
    // after 2.in would prove nothing.
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(statuses(r), (std::vector<std::string>{"imported", "crashed", "imported"})) << r.out << r.err;
    // The error_code overload does not throw. It matters when the importer failed to delete the
    // copy and it must be cleaned up here.
    std::error_code ec;
    fs::remove(copy, ec);
}

TEST_F(MetahostIsolation, SignalsStopTheRunAndWorkersDieWithTheHost) {
    write("1.in", "fine\n");
    write("2.in", "stall\n");
    write("3.in", "fine\n");
    // A status is 128 plus the signal number: 128 + 15 = 143, 128 + 2 = 130, 128 + 9 = 137.
    // SIGKILL cannot be caught, so metahost has no chance to write the finished line.
    const struct {
        int sig;
        int status;
        bool written;  // the finished file is still written
    } rows[] = {{SIGTERM, 143, true}, {SIGINT, 130, true}, {SIGKILL, 137, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(strsignal(row.sig));
        const fs::path out = base_ / "out";
        // A timeout of 0 means no deadline, so nothing but the signal can end the stalled worker.
        Running m({"import", "--json", "-j", "1", "--timeout", "0", "--plugins", kTestPlugins, "--importer",
                   "scripted_importer", dir_.string()},
                  out);
        const std::string worker = m.wait_for("stalling in ");
        ASSERT_FALSE(worker.empty());
        // The pidfd must be opened while the worker is alive. It keeps referring to that process
        // even if its number is reused later, and it becomes readable when the process ends.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(worker), 0));
        ASSERT_GE(pidfd, 0);
        EXPECT_EQ(m.signal_and_wait(row.sig), row.status);
        pollfd p{pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 30000), 1) << "the stalled worker outlived metahost";
        ::close(pidfd);
        if (row.written) {
            Ran r;
            r.out = slurp(out);
            // With one job 2.in is still stalled and 3.in has to wait behind it, so 1.in is the
            // one line there can be.
            ASSERT_EQ(r.lines().size(), 1u) << r.out;
            EXPECT_EQ(r.line_for("1.in")["status"], "imported");
        }
    }
}

}  // namespace
}  // namespace e2e
