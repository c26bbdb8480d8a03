// On a terminal, under a pseudo-terminal: the progress line and the listing
// share the screen, and no listing line is ever written onto the progress
// line or wiped by it.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/run_metahost.h"

namespace e2e {
namespace {

// The screen's lines once `raw` is shown: a carriage return goes back to the
// line's start, ESC [ K erases to its end, and a line feed ends it.
std::vector<std::string> screen_lines(const std::string& raw) {
    std::vector<std::string> lines;
    std::string line;
    size_t column = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.push_back(line);
            line.clear();
            column = 0;
        } else if (c == '\033' && raw.compare(i, 3, "\033[K") == 0) {
            line.resize(column);
            i += 2;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

class MetahostTerminal : public Scratch {
protected:
    // metahost with `args` on a pseudo-terminal: what the terminal got, and
    // the exit status. Sent SIGTERM once `until` has been shown, when given.
    std::pair<std::string, int> on_terminal(const std::vector<std::string>& args,
                                            const std::string& until = "") const {
        const MetahostArgv command(args);
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            MetahostArgv::clean_environment();
            command.exec();
        }
        std::string raw;
        char chunk[4096];
        bool stopped = false;
        for (ssize_t n; pid > 0 && (n = ::read(master, chunk, sizeof chunk)) > 0;) {
            raw.append(chunk, static_cast<size_t>(n));
            if (!until.empty() && !stopped && raw.find(until) != std::string::npos) stopped = ::kill(pid, SIGTERM) == 0;
        }
        ::close(master);
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {raw, -1};
        return {raw, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    }
};

TEST_F(MetahostTerminal, ProgressLineNeverSharesALineWithTheListing) {
    // Long enough for the progress line to be drawn several times.
    for (int i = 0; i < 12; ++i) write("f" + std::to_string(10 + i) + ".txt", "sleep-ms 80\n");
    const std::vector<std::string> args = {"import", "-j", "1", "--plugins", kTestPlugins, dir_.string()};
    const Ran plain = run(args);

    const auto [raw, status] = on_terminal(args);
    EXPECT_EQ(status, 0) << raw;
    EXPECT_NE(raw.find("files/s"), std::string::npos) << "the progress line was drawn\n" << raw;

    std::vector<std::string> lines = screen_lines(raw);
    ASSERT_FALSE(lines.empty()) << raw;
    EXPECT_TRUE(lines.back().starts_with("metahost: 12 files: 12 imported in ")) << lines.back();
    lines.pop_back();
    std::string shown;
    for (const auto& l : lines) shown += l + "\n";
    EXPECT_EQ(shown, plain.out) << raw;
}

// What plug-ins print reaches the terminal as whole lines of their own, never
// after the progress line nor wiped by it: in this process, from workers,
// and for the index as for import.
TEST_F(MetahostTerminal, ProgressLineNeverSharesALineWithPlugInOutput) {
    for (int i = 0; i < 12; ++i) write("f" + std::to_string(10 + i) + ".txt", "sleep-ms 80\nprint\n");
    const std::string printed = "printed by scripted_importer on standard output";
    const std::string db = path("index.db").string();
    const std::vector<std::vector<std::string>> runs = {
        {"import", "-o", "/dev/null"},
        {"import", "-o", "/dev/null", "--isolate"},
        {"index", "--db", db, "--plugin-output", "show"},
        {"index", "--db", db, "--plugin-output", "show", "--in-process"},
    };
    for (std::vector<std::string> args : runs) {
        SCOPED_TRACE(::testing::PrintToString(args));
        fs::remove(db);
        args.insert(args.end(), {"-j", "1", "--plugins", kTestPlugins, dir_.string()});
        const auto [raw, status] = on_terminal(args);
        EXPECT_EQ(status, 0) << raw;
        EXPECT_NE(raw.find("files/s"), std::string::npos) << "the progress line was drawn\n" << raw;
        size_t whole = 0;
        for (const std::string& line : screen_lines(raw)) {
            if (line == printed) {
                ++whole;
            } else {
                EXPECT_EQ(line.find("printed"), std::string::npos) << "shares a line: " << line;
            }
        }
        EXPECT_EQ(whole, 12u) << raw;
    }
}

// watch's first catch-up shows its progress as index does, and clears it
// before it says what it is watching.
TEST_F(MetahostTerminal, WatchShowsTheProgressOfItsFirstScan) {
    for (int i = 0; i < 12; ++i) write("f" + std::to_string(10 + i) + ".txt", "sleep-ms 80\n");
    const auto [raw, status] = on_terminal({"watch", "--in-process", "-j", "1", "--db", path("index.db").string(),
                                            "--plugins", kTestPlugins, dir_.string()},
                                           "stop with Ctrl-C");
    EXPECT_EQ(status, 0) << raw;
    EXPECT_NE(raw.find("files/s"), std::string::npos) << "the progress line was drawn\n" << raw;
    for (const std::string& line : screen_lines(raw)) {
        EXPECT_TRUE(line.starts_with("metahost: ")) << "left on the screen: " << line;
    }
}

}  // namespace
}  // namespace e2e
