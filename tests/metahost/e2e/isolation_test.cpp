// --isolate: a plug-in that crashes, aborts or hangs costs one file; the
// worker is restarted and the run goes on. And a plug-in that leaves an
// instance alive is reported at unload, in the process and in a worker.
#include "e2e/run_metahost.h"

namespace e2e {
namespace {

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

    const Ran single = run({"import", "--json", "--isolate", "--timeout", "0.3", "--plugins", kTestPlugins,
                            "--importer", "stalling_importer", path("2.in").string()});
    EXPECT_EQ(statuses(single), std::vector<std::string>{"timeout"});
}

TEST_F(MetahostIsolation, IsolatedResultsEqualInProcessResults) {
    write("a.txt", "hello\n");
    write("b.txt", "raise\n");
    write("c-\xff.txt", "decline\n");
    const std::vector<std::string> args = {"import", "--json", "--plugins", kTestPlugins, dir_.string(),
                                           kSamples + "/pictures", kSamples + "/notes"};
    auto isolated_args = args;
    isolated_args.push_back("--isolate");
    const Ran in_process = run(args);
    const Ran isolated = run(isolated_args);
    EXPECT_EQ(isolated.status, in_process.status);
    EXPECT_EQ(isolated.out, in_process.out);
    EXPECT_EQ(isolated.count_in_err("\"com_zorvo_dbgBrelkNumber\" = \"7\";"), 1u) << "the worker's dumps reach stderr";
}

TEST_F(MetahostIsolation, InstanceLeftAliveIsReportedAsThePlugInsFault) {
    write("1.in", "fine\n");
    write("2.in", "fine\n");
    for (bool isolate : {false, true}) {
        SCOPED_TRACE(isolate);
        std::vector<std::string> args = {"import", "--json", "-j", "1", "--plugins", kTestPlugins, "--importer",
                                         "leaking_importer", dir_.string()};
        if (isolate) args.push_back("--isolate");
        const Ran r = run(args);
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

}  // namespace
}  // namespace e2e
