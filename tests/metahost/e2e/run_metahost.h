// End-to-end test support: run the built metahost in a scratch directory and
// read back its exit status, standard output (as JSON lines) and standard
// error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include "host/importer_interface.h"
#include "shipped_importers.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace e2e {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;  // exit status, or 128 + signal
    bool hung = false;  // still running at the deadline (then killed, with its process group)
    std::string out;
    std::string err;

    // Standard output as JSON lines; fails the test on any line that is not
    // one strict JSON object.
    std::vector<nlohmann::json> lines() const {
        std::vector<nlohmann::json> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            EXPECT_TRUE(j.is_object()) << "not a JSON object line: " << line;
            if (j.is_object()) result.push_back(j);
        }
        return result;
    }
    // The line whose path ends with `suffix`.
    nlohmann::json line_for(const std::string& suffix) const {
        for (const auto& j : lines()) {
            const std::string p = j.at("path").get<std::string>();
            if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) return j;
        }
        ADD_FAILURE() << "no line for " << suffix << " in\n" << out;
        return nlohmann::json::object();
    }
    size_t count_in_err(const std::string& needle) const {
        size_t n = 0;
        for (size_t at = err.find(needle); at != std::string::npos; at = err.find(needle, at + 1)) ++n;
        return n;
    }
};

// A registration manifest's text: valid defaults, with `fields` over them.
inline std::string manifest_json(const std::string& name, const nlohmann::json& fields = nlohmann::json::object()) {
    nlohmann::json m = {{"name", name},
                        {"module", name + ".so"},
                        {"factory_id", "4FB07E96-A253-43C4-DE6F-901234567890"},
                        {"factory_function", kFactoryFunctionName},
                        {"importer_type", kImporterTypeText},
                        {"content_types", {"text/plain"}}};
    m.update(fields);
    return m.dump();
}

// Whether `pid` ends within `seconds`; if not, its process group is killed.
// It is not reaped.
inline bool exits_within(pid_t pid, double seconds) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = pidfd >= 0 && ::poll(&p, 1, static_cast<int>(seconds * 1000)) == 1;
    if (pidfd >= 0) ::close(pidfd);
    if (!ended) ::kill(-pid, SIGKILL);
    return ended;
}

// metahost's argument vector for `args`, made before a fork so that the
// child only has to execute it.
class MetahostArgv {
public:
    explicit MetahostArgv(const std::vector<std::string>& args) : strings_{METAHOST_EXE} {
        strings_.insert(strings_.end(), args.begin(), args.end());
        for (auto& a : strings_) pointers_.push_back(a.data());
        pointers_.push_back(nullptr);
    }
    // In the child, first: no plug-in path of the caller's and, since a test
    // plug-in leaks on purpose (the host reports it itself), no leak checker.
    static void clean_environment() {
        ::unsetenv("METAHOST_PLUGIN_PATH");
        ::setenv("XDG_CONFIG_HOME", "/nonexistent", 1);  // no configuration of the caller's
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    [[noreturn]] void exec() const {
        ::execv(pointers_[0], pointers_.data());
        ::_exit(127);
    }
    char* const* argv() const { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch directory per test, removed afterwards.
class Scratch : public ::testing::Test {
protected:
    Scratch() { fs::create_directory(dir_); }

    fs::path path(const std::string& relative) const { return dir_ / relative; }

    fs::path write(const std::string& relative, const std::string& content) const {
        return scratch_.write("files/" + relative, content);
    }

    // Runs metahost with `args`; METAHOST_PLUGIN_PATH is cleared unless `env`
    // sets it. `in_child` runs in the child just before metahost starts.
    Ran run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
            const std::function<void()>& in_child = {}) const {
        return run_as(args, env, false, in_child);
    }
    // The same, with a deadline: a metahost still running after `seconds` is
    // killed, with every process of its group, and the answer says it hung.
    Ran run_within(double seconds, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}) const {
        return run_as(args, env, false, {}, seconds);
    }
    // The same, as the unprivileged user when the tests run as root, for the
    // cases that need permissions to hold.
    Ran run_without_root(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {}) const {
        testsupport::open_to_others(base_);
        return run_as(args, env, true);
    }

    // Runs metahost with each of `runs` at once, each run with output files
    // of its own; the answers in the order of `runs`.
    std::vector<Ran> run_together(const std::vector<std::vector<std::string>>& runs) const {
        std::vector<pid_t> pids;
        for (size_t i = 0; i < runs.size(); ++i) pids.push_back(start(runs[i], {}, false, {}, false, i + 1));
        std::vector<Ran> answers;
        for (size_t i = 0; i < runs.size(); ++i) answers.push_back(finish(pids[i], i + 1, std::nullopt));
        return answers;
    }

private:
    Ran run_as(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               bool without_root, const std::function<void()>& in_child = {},
               std::optional<double> within = std::nullopt) const {
        return finish(start(args, env, without_root, in_child, within.has_value(), 0), 0, within);
    }

    // The files a run's standard output and error go to: run 0's, or
    // those of one of several at once.
    fs::path output(const char* stream, size_t run) const {
        return base_ / (std::string(stream) + (run == 0 ? "" : "." + std::to_string(run)));
    }

    pid_t start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                bool without_root, const std::function<void()>& in_child, bool own_group, size_t run) const {
        const fs::path out = output("stdout", run), err = output("stderr", run);
        const MetahostArgv command(args);
        const pid_t pid = ::fork();
        if (pid == 0) {
            MetahostArgv::clean_environment();
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int n = ::open("/dev/null", O_RDONLY);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::dup2(n, 0);
            if (without_root) become_unprivileged();
            if (own_group) ::setpgid(0, 0);
            if (in_child) in_child();
            command.exec();
        }
        return pid;
    }

    Ran finish(pid_t pid, size_t run, std::optional<double> within) const {
        Ran r;
        if (within) r.hung = !exits_within(pid, *within);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(output("stdout", run));
        r.err = slurp(output("stderr", run));
        return r;
    }

    // In the child: "nobody" can reach metahost, the test importers and the
    // samples wherever the checkout lies, then root is given up.
    static void become_unprivileged() {
        for (const char* needed : {METAHOST_EXE, METAHOST_TEST_PLUGINS, METAHOST_SAMPLES}) {
            if (!testsupport::open_way_to(needed)) {
                std::fprintf(stderr, "cannot open the way to %s for the unprivileged user: %s\n", needed,
                             std::strerror(errno));
                ::_exit(125);
            }
        }
        if (!testsupport::drop_root()) ::_exit(126);
        ::setenv("HOME", "/nonexistent", 1);  // nobody's, not the caller's
    }

protected:
    testsupport::ScratchDir scratch_{"metahost-e2e"};
    fs::path base_ = scratch_.path();  // holds the captured output and dir_
    fs::path dir_ = base_ / "files";   // the files a test makes
};

// metahost running in a process group of its own, with standard error on a
// pipe, so that a test can wait for what a plug-in says before it acts.
class Running {
public:
    Running(const std::vector<std::string>& args, const fs::path& out) {
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
        const MetahostArgv command(args);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            MetahostArgv::clean_environment();
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(p[1], 2);
            command.exec();
        }
        ::close(p[1]);
        err_ = p[0];
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
        ::close(err_);
        ::kill(-pid_, SIGKILL);  // whatever of the run is left
    }

    pid_t pid() const { return pid_; }
    // Reads standard error until `needle` has come; what follows it, to the line's end.
    std::string wait_for(const std::string& needle) {
        char buffer[4096];
        for (;;) {
            const size_t at = err_text_.find(needle);
            if (at != std::string::npos && err_text_.find('\n', at) != std::string::npos) {
                return err_text_.substr(at + needle.size(), err_text_.find('\n', at) - at - needle.size());
            }
            const ssize_t n = ::read(err_, buffer, sizeof buffer);
            if (n <= 0) return {};
            err_text_.append(buffer, static_cast<size_t>(n));
        }
    }
    // Sends `sig` and answers the exit status (128 + signal when killed by
    // one), or -1 when metahost is still running `seconds` later.
    int signal_and_wait(int sig, double seconds = 60) {
        ::kill(pid_, sig);
        const bool ended = exits_within(pid_, seconds);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        if (!ended) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Standard error from here to its end.
    std::string rest_of_err() {
        char buffer[4096];
        for (ssize_t n; (n = ::read(err_, buffer, sizeof buffer)) > 0;) err_text_.append(buffer, static_cast<size_t>(n));
        return err_text_;
    }

private:
    pid_t pid_;
    int err_;
    std::string err_text_;
};

inline const std::string kTestPlugins = METAHOST_TEST_PLUGINS;
inline const std::string kSamples = METAHOST_SAMPLES;

}  // namespace e2e
