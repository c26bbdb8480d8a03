// The workers' sandbox: a hostile importer's attempts (writing, reading
// outside the imported paths, a socket, a program, a process, endless memory
// or time) fail or end only its worker, each file gets its answer, nothing is
// written, and the real importers answer the other files of the same run as
// in the process. Without Landlock (simulated by a filter that makes the
// kernel say it has none) the same holds but reading, and metahost says once
// that the sandbox is partial.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>

#include "e2e/run_metahost.h"

namespace e2e {
namespace {

class MetahostSandbox : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        // The hostile importer takes every text file; the shipped importers the rest.
        plugins_ = base_ / "plugins";
        fs::create_directory(plugins_);
        std::ofstream(plugins_ / "hostile_importer.importer.json")
            << R"({"name": "hostile_importer", "module": ")" << kTestPlugins << R"(/hostile_importer.so",
                  "factory_id": "4FB07E96-A253-43C4-DE6F-901234567890",
                  "factory_function": "MetadataImporterPluginFactory",
                  "importer_type": "8B08C4BF-415B-11D8-B3F9-0003936726FC", "content_types": ["text/plain"]})";
        std::ofstream(base_ / "secret") << "not for importers\n";
    }

    Ran import(const std::vector<std::string>& extra, const std::function<void()>& in_child = {}) const {
        std::vector<std::string> args = {"import", "--json", "-j", "3", "--timeout", "2", "--max-memory", "256M",
                                         "--plugins", plugins_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {dir_.string(), kSamples + "/pictures", kSamples + "/notes"});
        return run(args, {}, in_child);
    }

    fs::path plugins_;
};

// Makes Landlock look absent to metahost and its workers.
void without_landlock() {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), seccomp_syscall_resolve_name("landlock_create_ruleset"), 0);
    if (seccomp_load(ctx) != 0) ::_exit(125);
    seccomp_release(ctx);
}

// What one file of a run comes to.
struct Expected {
    const char* file;
    const char* status;   // or several, separated by '|'
    const char* detail;   // crashed or timeout: the detail begins so
    const char* outcome;  // imported: what the attempt came to
};

void expect_row(const Ran& r, const Expected& row) {
    SCOPED_TRACE(row.file);
    const auto line = r.line_for(row.file);
    const std::string status = line["status"].get<std::string>();
    EXPECT_NE(("|" + std::string(row.status) + "|").find("|" + status + "|"), std::string::npos) << line;
    if (row.detail != nullptr) {
        EXPECT_TRUE(line["detail"].is_string() && line["detail"].get<std::string>().starts_with(row.detail)) << line;
    }
    if (row.outcome != nullptr) {
        EXPECT_EQ(line["attributes"]["outcome"], row.outcome) << line;
    }
}

// An importer allocating past --max-memory ("allocate").
#if defined(__SANITIZE_THREAD__)
// Its allocator ends the process itself when memory runs out, and on
// a loaded machine its slow allocations may reach the deadline first.
constexpr Expected kAllocateRow = {"allocate.txt", "crashed|timeout", "", nullptr};
#elif defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator ends the process itself when memory runs out.
constexpr Expected kAllocateRow = {"allocate.txt", "crashed", "", nullptr};
#else
constexpr Expected kAllocateRow = {"allocate.txt", "crashed", "memory limit", nullptr};
#endif

TEST_F(MetahostSandbox, HostileAttemptsCostOnlyTheirFilesWithAndWithoutLandlock) {
    const char* home = std::getenv("HOME");
    write("write.txt", "write " + (base_ / "written").string() + "\n");
    write("passwd.txt", "read /etc/passwd\n");
    write("secret.txt", "read " + (base_ / "secret").string() + "\n");
    write("home.txt", std::string("read ") + (home != nullptr && *home != '\0' ? home : "/root") + "\n");
    write("connect.txt", "connect\n");
    write("exec.txt", "exec\n");
    write("fork.txt", "fork\n");
    write("allocate.txt", "allocate\n");
    write("spin.txt", "spin\n");
    write("plain.txt", "nothing to try\n");

    Ran in_process = run({"import", "--json", "--plugins", plugins_.string(), kSamples + "/pictures",
                          kSamples + "/notes"});
    ASSERT_FALSE(in_process.lines().empty());

    for (const bool landlock : {true, false}) {
        SCOPED_TRACE(landlock ? "with Landlock" : "without Landlock");
        const Ran r = landlock ? import({}) : import({}, without_landlock);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(base_ / "written"));
        EXPECT_EQ(r.count_in_err("the sandbox is partial"), landlock ? 0u : 1u) << r.err;
        const char* denied = landlock ? "Permission denied" : "done";
        const Expected rows[] = {
            {"write.txt", "crashed", "sandbox: system call openat", nullptr},
            {"passwd.txt", "imported", nullptr, denied},
            {"secret.txt", "imported", nullptr, denied},
            {"home.txt", "imported", nullptr, denied},
            {"connect.txt", "crashed", "sandbox: system call socket", nullptr},
            {"exec.txt", "crashed", "sandbox: system call execve", nullptr},
#if defined(__SANITIZE_THREAD__)
            // The thread sanitizer's fork holds its own locks when the sandbox's
            // signal arrives, and defers it: the worker is stopped at the deadline.
            {"fork.txt", "timeout", "no answer within 2 s", nullptr},
#else
            {"fork.txt", "crashed", "sandbox: system call clone", nullptr},
#endif
            kAllocateRow,
            {"spin.txt", "timeout", "no answer within 2 s", nullptr},
            {"plain.txt", "imported", nullptr, nullptr},
        };
        for (const auto& row : rows) expect_row(r, row);
        std::vector<nlohmann::json> samples;
        for (const auto& l : r.lines()) {
            if (l["path"].get<std::string>().starts_with(kSamples)) samples.push_back(l);
        }
        EXPECT_EQ(samples, in_process.lines());
    }
}

// A process of the test's that holds SIGUSR1 blocked, so that a signal sent
// to it stays pending where the test can see it.
class Victim {
public:
    Victim() {
        pid_ = ::fork();
        if (pid_ == 0) {
            sigset_t usr1;
            sigemptyset(&usr1);
            sigaddset(&usr1, SIGUSR1);
            sigprocmask(SIG_BLOCK, &usr1, nullptr);
            for (;;) ::pause();
        }
    }
    ~Victim() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Whether SIGUSR1 was sent to it.
    bool signalled() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("ShdPnd:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGUSR1 - 1)) & 1;
        }
        ADD_FAILURE() << "no pending signals of " << pid_;
        return false;
    }

private:
    pid_t pid_;
};

TEST_F(MetahostSandbox, NoImporterHasTheKernelSignalAnotherProcess) {
    const Victim victim;
    write("signal.txt", "signal " + std::to_string(victim.pid()) + " " + std::to_string(SIGUSR1) + "\n");
    const Ran r = import({});
    const auto line = r.line_for("signal.txt");
    EXPECT_EQ(line["status"], "crashed") << line;
    EXPECT_EQ(line["detail"], "sandbox: system call fcntl") << line;
    EXPECT_FALSE(victim.signalled());
}

// An order to make system call `number` with `arguments`.
std::string call(long number, std::initializer_list<long> arguments) {
    std::string order = "syscall " + std::to_string(number);
    for (const long a : arguments) order += " " + std::to_string(a);
    return order;
}

// Calls the workers may make, but not with every argument, and calls that
// come close to those: each row one file.
TEST_F(MetahostSandbox, AllowedCallsAreLimitedToTheArgumentsImportsNeed) {
    const long pid = ::getpid();
    const struct {
        std::string order;
        const char* denied;  // the call that ends the worker, or none: the attempt is done
    } rows[] = {
        // No signals for I/O events, no status flags of files shared with the host, no leases or notices.
        {call(SYS_fcntl, {3, F_SETOWN, pid}), "fcntl"},
        {call(SYS_fcntl, {3, F_SETSIG, SIGUSR1}), "fcntl"},
        {call(SYS_fcntl, {3, F_SETOWN_EX, 0}), "fcntl"},
        {call(SYS_fcntl, {3, F_SETFL, O_ASYNC}), "fcntl"},
        {call(SYS_fcntl, {2, F_SETFL, O_NONBLOCK}), "fcntl"},
        {call(SYS_fcntl, {3, F_SETLEASE, F_RDLCK}), "fcntl"},
        {call(SYS_fcntl, {0, F_NOTIFY, 0}), "fcntl"},
        {call(SYS_fcntl, {3, F_GETFL}), nullptr},
        {call(SYS_fcntl, {3, F_SETFD, FD_CLOEXEC}), nullptr},
        {call(SYS_fcntl, {3, F_DUPFD_CLOEXEC, 10}), nullptr},
        // Threads only as the C library makes them (the kernel refuses these
        // flags anyway, so nothing starts should the filter let them by).
        {call(SYS_clone, {CLONE_THREAD | CLONE_NEWUSER}), "clone"},
        {call(SYS_clone, {CLONE_THREAD | CLONE_NEWNET}), "clone"},
        {call(SYS_clone, {CLONE_THREAD | CLONE_NEWNS}), "clone"},
        {"thread", nullptr},
        // Advice on its own pages only.
        {"madvise " + std::to_string(MADV_MERGEABLE), "madvise"},
        {"madvise " + std::to_string(MADV_PAGEOUT), "madvise"},
        {"madvise " + std::to_string(MADV_COLD), "madvise"},
        {"madvise " + std::to_string(MADV_REMOVE), "madvise"},
        {"madvise " + std::to_string(MADV_DONTNEED), nullptr},
        {"madvise " + std::to_string(MADV_WILLNEED), nullptr},
        // Signals to itself only; no process control, device control or descriptor passing.
        {call(SYS_kill, {pid, 0}), "kill"},
        {call(SYS_kill, {0, 0}), "kill"},
        {call(SYS_kill, {-1, 0}), "kill"},
        {call(SYS_tgkill, {pid, pid, 0}), "tgkill"},
        {call(SYS_prctl, {PR_SET_PDEATHSIG, 0}), "prctl"},
        {call(SYS_ioctl, {1, TIOCSTI, 0}), "ioctl"},
        {call(SYS_ioctl, {3, FIOASYNC, 0}), "ioctl"},
        {call(SYS_sendmsg, {3, 0, 0}), "sendmsg"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) write(std::to_string(i) + ".txt", rows[i].order + "\n");
    const Ran r = import({});
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].order);
        const auto line = r.line_for("/" + std::to_string(i) + ".txt");
        if (rows[i].denied != nullptr) {
            EXPECT_EQ(line["status"], "crashed") << line;
            EXPECT_EQ(line["detail"], std::string("sandbox: system call ") + rows[i].denied) << line;
        } else {
            EXPECT_EQ(line["attributes"]["outcome"], "done") << line;
        }
    }
}

TEST_F(MetahostSandbox, WorkersHaveNoneOfMetahostsDescriptorsButTheStandardOutputs) {
    write("stdin.txt", "stdin\n");
    write("descriptors.txt", "descriptors\n");
    // metahost import ... < secret, with the secret open on descriptor 9 too.
    const std::string secret = (base_ / "secret").string();
    const Ran r = import({}, [&] {
        const int fd = ::open(secret.c_str(), O_RDONLY);
        ::dup2(fd, STDIN_FILENO);
        ::dup2(fd, 9);
    });
    EXPECT_EQ(r.line_for("stdin.txt")["attributes"]["outcome"], "end of file");
    // Besides standard input, output and error (metahost's standard error)
    // and the channel, only the worker's own modules, which it keeps open.
    std::istringstream open(r.line_for("descriptors.txt")["attributes"]["outcome"].get<std::string>());
    std::map<int, std::string> seen;
    for (std::string line; std::getline(open, line);) seen[std::stoi(line)] = line.substr(line.find(' ') + 1);
    ASSERT_GE(seen.size(), 4u) << r.out;
    EXPECT_EQ(seen[0], "/dev/null");
    EXPECT_EQ(seen[1], (base_ / "stderr").string());
    EXPECT_EQ(seen[2], (base_ / "stderr").string());
    EXPECT_TRUE(seen[3].starts_with("socket:")) << seen[3];
    for (const auto& [fd, what] : seen) {
        if (fd > 3) {
            EXPECT_TRUE(what.ends_with(".so")) << fd << " " << what;
        }
    }
}

// A process's capability sets by their names in /proc/PID/status ("CapEff").
std::map<std::string, uint64_t> capabilities_of(const std::string& pid) {
    std::map<std::string, uint64_t> sets;
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Cap")) sets[line.substr(0, line.find(':'))] = std::stoull(line.substr(7), nullptr, 16);
    }
    return sets;
}

TEST_F(MetahostSandbox, AWorkerKeepsNoCapabilityButReadingFiles) {
    write("stall.txt", "stall\n");
    Running m({"import", "--json", "--timeout", "0", "--plugins", kTestPlugins, "--importer", "scripted_importer",
               path("stall.txt").string()},
              base_ / "out");
    const std::string worker = m.wait_for("stalling in ");
    ASSERT_FALSE(worker.empty());
    const auto host = capabilities_of("self");
    const auto sets = capabilities_of(worker);
    m.signal_and_wait(SIGTERM);
    constexpr uint64_t kReading = uint64_t{1} << CAP_DAC_READ_SEARCH;
    ASSERT_EQ(sets.size(), 5u);
    for (const auto& [name, set] : sets) {
        SCOPED_TRACE(name);
        // Only root may empty the bounding set; no other process has more to give up there.
        const uint64_t most = name == "CapBnd" && ::geteuid() != 0 ? host.at(name) : host.at("CapEff") & kReading;
        EXPECT_EQ(set & ~most, 0u) << std::hex << set;
    }
    // Root's workers still read every file.
    EXPECT_EQ(sets.at("CapEff"), host.at("CapEff") & kReading);

    // A worker without root has none to give up, and that is no partial sandbox.
    const Ran unprivileged = run_without_root({"import", "--json", "--sandbox=require", "--plugins", kTestPlugins,
                                               "--importer", "scripted_importer", write("plain.txt", "fine\n")});
    EXPECT_EQ(unprivileged.status, 0) << unprivileged.err;
    EXPECT_EQ(unprivileged.line_for("plain.txt")["status"], "imported");
}

TEST_F(MetahostSandbox, RequireRefusesAPartialSandboxAndOffTurnsItOffButNotTheMemoryLimit) {
    write("passwd.txt", "read /etc/passwd\n");
    const Ran required = import({"--sandbox=require"}, without_landlock);
    EXPECT_EQ(required.status, 1);
    EXPECT_TRUE(required.out.empty()) << required.out;
    EXPECT_EQ(required.count_in_err("the sandbox cannot be complete without file access rules (Landlock)"), 1u)
        << required.err;

    const Ran off = import({"--sandbox=off"});
    EXPECT_EQ(off.line_for("passwd.txt")["attributes"]["outcome"], "done");
    EXPECT_EQ(off.err.find("sandbox"), std::string::npos) << off.err;

    // A run of its own: a sanitizer's report of the allocation names its source files.
    write("allocate.txt", "allocate\n");
    expect_row(import({"--sandbox=off"}), kAllocateRow);
}

}  // namespace
}  // namespace e2e
