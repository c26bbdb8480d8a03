// The options that several commands share: each command refuses the same
// bad value with the same sentence, and takes the same good value alike.
#include <regex>

#include "e2e/run_metahost.h"

namespace e2e {
namespace {

class SharedOptions : public Scratch {
protected:
    // `command` with its own required arguments around `options`; with a
    // database of its own where the command has one.
    std::vector<std::string> line(const std::string& command, const std::vector<std::string>& options) const {
        std::vector<std::string> args = {command};
        args.insert(args.end(), options.begin(), options.end());
        if (command == "index" || command == "watch") args.insert(args.end(), {"--db", path("index.db").string()});
        if (command == "check") args.push_back("scripted_importer");
        if (command == "import" || command == "index" || command == "watch") args.push_back(dir_.string());
        return args;
    }
};

TEST_F(SharedOptions, EveryCommandRefusesABadValueInTheSameWords) {
    write("a.txt", "hello\n");
    const std::string missing = path("missing").string();
    const std::string file = path("a.txt").string();
    struct Row {
        std::vector<std::string> commands;
        std::vector<std::string> options;
        std::string message;
    };
    const Row rows[] = {
        {{"list", "check", "import", "index", "watch"},
         {"--plugins", missing},
         "metahost: --plugins: " + missing + ": No such file or directory\n"},
        {{"list", "check", "import", "index", "watch"},
         {"--plugins", file},
         "metahost: --plugins: " + file + ": not a directory\n"},
        {{"import", "index", "watch"}, {"-j", "0"}, "metahost: --jobs: 0 is not a number of threads from 1 to 4096\n"},
        {{"import", "index", "watch"},
         {"-j", "99999"},
         "metahost: --jobs: 99999 is not a number of threads from 1 to 4096\n"},
        {{"import", "index"},
         {"--timeout", "-1"},
         "metahost: --timeout: -1 is negative: give the seconds, or 0 for no deadline\n"},
    };
    for (const auto& row : rows) {
        for (const auto& command : row.commands) {
            const auto args = line(command, row.options);
            SCOPED_TRACE(::testing::PrintToString(args));
            const Ran r = run(args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.err, row.message + "Run 'metahost help " + command + "' for its options.\n");
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_FALSE(fs::exists(path("index.db"))) << "nothing is opened before the command line is sound";
}

// A timeout beyond what the clock holds is no deadline, not one in the past
// that times every file out (and the index keeps outcomes until files change).
TEST_F(SharedOptions, HugeTimeoutIsNoDeadlineInEveryCommand) {
    const std::string db = path("index.db").string();
    for (const char* timeout : {"1e10", "1e300", "inf"}) {
        SCOPED_TRACE(timeout);
        const Ran imported = run({"import", "--json", "--timeout", timeout, kSamples});
        EXPECT_EQ(imported.err.find("timeout"), std::string::npos) << imported.err;
        EXPECT_EQ(imported.out.find("\"timeout\""), std::string::npos) << imported.out;
        fs::remove(db);
        const Ran indexed = run({"index", "-q", "--db", db, "--timeout", timeout, kSamples});
        EXPECT_EQ(indexed.status, 0) << indexed.err;
        const Ran stored = run({"search", "--db", db, "--json", "status:timeout"});
        EXPECT_EQ(stored.status, 0) << stored.err;
        EXPECT_EQ(stored.out, "") << "stored as timed out";
        EXPECT_EQ(run({"search", "--db", db, "--count"}).out, "7\n");
    }
}

// Every command's help: a usage line that can be typed as it reads, and
// value names without the parser's type labels (N:POSITIVE, SIZE:SIZE).
TEST_F(SharedOptions, HelpReadsAsTheCommandIsTyped) {
    const Ran overview = run({"--help"});
    EXPECT_NE(overview.out.find("Usage: metahost [OPTIONS] COMMAND\n"), std::string::npos) << overview.out;
    std::istringstream lines(overview.out.substr(overview.out.find("Subcommands:")));
    std::vector<std::string> commands;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  ") && line[2] != ' ') commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    ASSERT_GE(commands.size(), 7u) << overview.out;
    const std::regex label("[A-Z]:[A-Z\\[]|in \\[|POSITIVE|NONNEGATIVE|Excludes:|Needs:");
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const Ran help = run({"help", command});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.find("Usage: metahost " + command + " [OPTIONS]") != std::string::npos) << help.out;
        EXPECT_FALSE(std::regex_search(help.out, label)) << help.out;
    }
    const Ran search = run({"search", "--help"});
    EXPECT_NE(search.out.find("Usage: metahost search [OPTIONS] [QUERY...]\n"), std::string::npos) << search.out;
    EXPECT_NE(search.out.find("man metahost"), std::string::npos);
    EXPECT_EQ(search.out.find("README"), std::string::npos);
    EXPECT_NE(run({"import", "--help"}).out.find("Usage: metahost import [OPTIONS] PATH...\n"), std::string::npos);
}

}  // namespace
}  // namespace e2e
