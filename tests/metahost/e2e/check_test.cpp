// metahost check: the shipped importers pass every check, and importers
// broken on purpose fail on the check that their fault breaks, after passing
// every check before it.
#include <chrono>
#include <thread>

#include "e2e/run_metahost.h"

namespace e2e {
namespace {

// The check lines of a run, in order.
std::vector<std::string> check_lines(const Ran& r) {
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("pass  ") || line.starts_with("fail  ")) lines.push_back(line);
    }
    return lines;
}

class MetahostCheck : public Scratch {};

TEST_F(MetahostCheck, ShippedImportersPassEveryCheck) {
    for (const auto& shipped : testsupport::kShippedImporters) {
        SCOPED_TRACE(shipped.name);
        const Ran r = run({"check", "--samples", kSamples, "--mutate-for", "0.5", shipped.name});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const auto lines = check_lines(r);
        EXPECT_EQ(lines.size(), 11u) << r.out;
        for (const auto& line : lines) EXPECT_TRUE(line.starts_with("pass  ")) << line;
        EXPECT_NE(r.out.find("11 of 11 checks passed\n"), std::string::npos) << r.out;
    }
}

TEST_F(MetahostCheck, BrokenImportersFailOnTheirCheck) {
    // A manifest for the unruly module, and one naming another factory function.
    write("unruly/unruly_exports.importer.json",
          manifest_json("unruly_exports", {{"module", kTestPlugins + "/unruly_exports.so"},
                                           {"factory_id", "5D1E2F30-4A5B-4C6D-8E7F-901A2B3C4D5E"}}));
    write("other/other_factory.importer.json",
          manifest_json("other_factory", {{"module", kTestPlugins + "/scripted_importer.so"},
                                          {"factory_id", "0B7C3A52-6E1D-4F80-9A2B-5C6D7E8F9012"},
                                          {"factory_function", "ScriptedFactory"}}));
    write("samples/notes.txt", "session: a leak per import\n");
    // The check's mutations follow a fixed seed: its second one cuts this
    // sample's first line to "segv", however few the machine's load allows
    // within the time given (a one-letter tail is cut only at the 107th).
    write("crash-samples/order.txt", "segvXX\n");
    write("scope-samples/order.txt", "leave-scope\n");  // cut to "segv" by a mutation, it crashes the importer

    struct Row {
        const char* name;
        std::string target;
        const char* failing;  // the first check to fail
        std::vector<std::string> extra = {};
    };
    const Row rows[] = {
        {"foreign type", "broken_frame_1", "the factory refuses a foreign type"},
        {"no IUnknown", "broken_frame_2", "QueryInterface answers the importer interface and IUnknown"},
        {"ppv kept", "broken_frame_3", "QueryInterface refuses a foreign identifier and stores null"},
        {"wrong count", "broken_frame_4", "AddRef and Release count up and down"},
        {"still registered", "broken_frame_5", "the last Release frees the instance and unregisters it"},
        {"one shared instance", "broken_frame_6", "two instances live side by side"},
        {"factory raises", "broken_frame_7", "the factory refuses a foreign type"},
        {"every name exported", path("unruly/unruly_exports.importer.json").string(),
         "the module exports the importer's names"},
        {"another factory name", path("other/other_factory.importer.json").string(), "the manifest's fields"},
        {"leaks per import", "leaking_importer", "each sample imported twice in isolation",
         {"--samples", path("samples").string()}},
        {"leaves a release scope open", "scripted_importer", "each sample imported twice in isolation",
         {"--samples", path("scope-samples").string(), "--mutate-for", "0"}},
        {"crashes on a mutation", "crashing_importer", "mutated samples are answered",
         {"--samples", path("crash-samples").string(), "--mutate-for", "10"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"check", "--plugins", kTestPlugins, row.target};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const Ran r = run(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto lines = check_lines(r);
        size_t at = 0;
        while (at < lines.size() && lines[at].starts_with("pass  ")) ++at;
        ASSERT_LT(at, lines.size()) << r.out;
        EXPECT_TRUE(lines[at].starts_with(std::string("fail  ") + row.failing)) << r.out;
    }
}

// A check that does not end fails as hung at its deadline (--timeout), the
// checks after it are not run, and the run ends.
TEST_F(MetahostCheck, ACheckThatHangsFailsAsHungAtItsDeadline) {
    write("stall-samples/order.txt", "stall\n");
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // among the output's lines, in this order
    };
    const Row rows[] = {
        {"QueryInterface never returns",
         {"--timeout", "1", "broken_frame_8"},
         {"pass  the factory refuses a foreign type and registers nothing",
          "fail  QueryInterface answers the importer interface and IUnknown: hung: no answer within 1 s; the checking "
          "process was stopped",
          "fail  QueryInterface refuses a foreign identifier and stores null: not run: the importer hung in an earlier "
          "check",
          "fail  two instances live side by side: not run: the importer hung in an earlier check",
          "4 of 9 checks passed"}},
        {"a sample's import never returns",
         {"--timeout", "1", "--samples", path("stall-samples").string(), "--mutate-for", "0", "scripted_importer"},
         {"pass  two instances live side by side",
          "fail  each sample imported twice in isolation, leaving nothing behind: " +
              path("stall-samples/order.txt").string() + ": hung: no answer within the deadline; the worker was stopped",
          "10 of 11 checks passed"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {"check", "--plugins", kTestPlugins};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Ran r = run_within(60, args);
        ASSERT_FALSE(r.hung) << r.out << r.err;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        size_t at = 0;
        for (const std::string& line : row.lines) {
            at = r.out.find(line + "\n", at);
            ASSERT_NE(at, std::string::npos) << "no line, or out of order: " << line << "\n" << r.out;
        }
    }
}

// The processes of group `group` that are alive (not zombies). Processes
// may end while they are looked at: those are not counted.
size_t live_in_group(pid_t group) {
    size_t live = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE* f = std::fopen((it->path() / "stat").c_str(), "re");
        if (f == nullptr) continue;
        char buffer[1024];
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        const std::string stat(buffer, n);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z') ++live;
    }
    return live;
}

// Stopped by a signal while a check hangs, check has printed every line
// before it, and leaves no process of its own behind.
TEST_F(MetahostCheck, AStoppedCheckKeepsItsLinesAndLeavesNothingRunning) {
    const fs::path out = base_ / "check-out";
    const MetahostArgv command({"check", "--timeout", "0", "--plugins", kTestPlugins, "broken_frame_8"});
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        MetahostArgv::clean_environment();
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        command.exec();
    }
    const std::string passed = "pass  the factory refuses a foreign type and registers nothing\n";
    for (int i = 0; i < 6000 && slurp(out).find(passed) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::string printed = slurp(out);
    EXPECT_NE(printed.find("pass  the manifest's fields\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(passed), std::string::npos) << printed;
    // The checking process dies with metahost.
    size_t left = 1;
    for (int i = 0; i < 3000 && (left = live_in_group(pid)) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(left, 0u) << "processes of the check left running";
    ::kill(-pid, SIGKILL);
}

TEST_F(MetahostCheck, UnknownImporterOrSamplesFolderIsBadUsage) {
    const Ran named = run({"check", "no_such_importer"});
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.err.find("no importer no_such_importer is registered"), std::string::npos) << named.err;
    const Ran file = run({"check", path("missing.importer.json").string()});
    EXPECT_EQ(file.status, 2);
    const Ran samples = run({"check", "--samples", path("no-such-dir").string(), "ilbm_extractor"});
    EXPECT_EQ(samples.status, 2);
    EXPECT_NE(samples.err.find("not a directory"), std::string::npos) << samples.err;
}

}  // namespace
}  // namespace e2e
