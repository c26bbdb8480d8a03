#include "sandbox/sandbox_seccomp.h"
#include "sandbox/syscall_filter.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "base/module_entry.h"
#include "sandbox/killed_frame.h"

namespace metahost {

namespace {

// What reading files, mapping memory, running threads and telling the time
// take; the sanitizers' run-time libraries need no more.
constexpr const char* kAllowed[] = {
    "read", "readv", "pread64", "preadv", "preadv2", "lseek", "close", "fstat", "newfstatat", "stat", "lstat",
    "statx", "fstatfs", "statfs", "getdents64", "readlink", "readlinkat", "access", "faccessat", "faccessat2",
    "getcwd", "dup", "dup2", "dup3",
    "mmap", "munmap", "mremap", "mprotect", "brk",
    "futex", "set_robust_list", "rseq", "sched_yield", "sched_getaffinity", "getrandom",
    "clock_gettime", "clock_getres", "clock_nanosleep", "nanosleep", "pause", "gettimeofday", "time",
    "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getrusage", "getrlimit",
    "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "restart_syscall", "exit", "exit_group", "uname", "sysinfo",
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' run-time libraries probe memory by writing it to a pipe of
// their own: sanitizer builds allow that, the shipped build does not.
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

int notice_channel = -1;

// A forbidden call: tell the host which, then end. The call itself never ran.
void forbidden_call(int, siginfo_t* info, void*) {
    uint8_t frame[kKilledFrameSize];
    killed_frame(frame, KillCause::SystemCall, static_cast<uint32_t>(info->si_syscall));
    [[maybe_unused]] const ssize_t n = ::write(notice_channel, frame, sizeof frame);
    ::_exit(1);
}

struct FilterDeleter {
    void operator()(void* ctx) const { seccomp_release(ctx); }
};

class Filter {
public:
    Filter() : ctx_(seccomp_init(SCMP_ACT_TRAP)) {}
    bool made() const { return ctx_ != nullptr; }

    // Adds a rule; a call this architecture does not have is left out.
    template <typename... Args>
    void add(uint32_t action, const char* name, Args... conditions) {
        const int nr = seccomp_syscall_resolve_name(name);
        if (nr == __NR_SCMP_ERROR) return;
        const scmp_arg_cmp args[] = {conditions..., scmp_arg_cmp{}};
        const int rc = seccomp_rule_add_array(ctx_.get(), action, nr, sizeof...(Args), args);
        if (rc != 0 && result_ == 0) result_ = rc;
    }
    int load() { return result_ != 0 ? result_ : seccomp_load(ctx_.get()); }

private:
    std::unique_ptr<void, FilterDeleter> ctx_;
    int result_ = 0;
};

void add_rules(Filter& f, int channel) {
    for (const char* name : kAllowed) f.add(SCMP_ACT_ALLOW, name);
    // Writing: the diagnostics and the channel only. (An equality's second
    // datum is unused; it is given so that every field of the comparison is
    // set, as clang's -Wmissing-field-initializers asks.)
    if (kSanitizerBuild) {
        f.add(SCMP_ACT_ALLOW, "pipe2");
        f.add(SCMP_ACT_ALLOW, "write");
    }
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO, channel}) {
        f.add(SCMP_ACT_ALLOW, "write", SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd), 0));
        f.add(SCMP_ACT_ALLOW, "writev", SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd), 0));
    }
    f.add(SCMP_ACT_ALLOW, "sendto", SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(channel), 0));
    f.add(SCMP_ACT_ALLOW, "recvfrom", SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(channel), 0));
    // Descriptor flags and copies; no status flags (the open file, which
    // standard output and error share with the host), no owner or signal
    // for I/O events (O_ASYNC would have the kernel signal any process), no
    // locks, leases or directory notices.
    for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_DUPFD, F_DUPFD_CLOEXEC}) {
        f.add(SCMP_ACT_ALLOW, "fcntl", SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command), 0));
    }
    // Opening: for reading only.
    const scmp_datum_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
    f.add(SCMP_ACT_ALLOW, "openat", SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0));
    f.add(SCMP_ACT_ALLOW, "open", SCMP_A1(SCMP_CMP_MASKED_EQ, writing, 0));
    // Threads as the C library makes them, and nothing else: no new
    // processes, no namespaces; glibc falls back from clone3 to clone.
    constexpr scmp_datum_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                                          CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
    f.add(SCMP_ACT_ALLOW, "clone", SCMP_A0(SCMP_CMP_MASKED_EQ, ~kThreadFlags | CLONE_THREAD, CLONE_THREAD));
    f.add(SCMP_ACT_ERRNO(ENOSYS), "clone3");
    // Advice on its own memory that the C library and the sanitizers give;
    // not merging pages with other processes' (a window on their memory),
    // paging out or cooling pages it shares with them, poisoning pages or
    // punching holes in files.
    for (const int advice : {MADV_NORMAL, MADV_RANDOM, MADV_SEQUENTIAL, MADV_WILLNEED, MADV_DONTNEED, MADV_FREE,
                             MADV_DONTFORK, MADV_DOFORK, MADV_HUGEPAGE, MADV_NOHUGEPAGE, MADV_DONTDUMP, MADV_DODUMP}) {
        f.add(SCMP_ACT_ALLOW, "madvise", SCMP_A2(SCMP_CMP_EQ, static_cast<scmp_datum_t>(advice), 0));
    }
    // Signals to itself only (abort, raise), and the notice handler stays.
    const auto self = static_cast<scmp_datum_t>(::getpid());
    f.add(SCMP_ACT_ALLOW, "tgkill", SCMP_A0(SCMP_CMP_EQ, self, 0));
    f.add(SCMP_ACT_ALLOW, "kill", SCMP_A0(SCMP_CMP_EQ, self, 0));
    f.add(SCMP_ACT_ALLOW, "rt_sigaction", SCMP_A0(SCMP_CMP_NE, SIGSYS, 0));
    // Limits: reading them, and the CPU time of the next file.
    f.add(SCMP_ACT_ALLOW, "prlimit64", SCMP_A0(SCMP_CMP_EQ, 0, 0), SCMP_A2(SCMP_CMP_EQ, 0, 0));
    f.add(SCMP_ACT_ALLOW, "prlimit64", SCMP_A0(SCMP_CMP_EQ, 0, 0), SCMP_A1(SCMP_CMP_EQ, RLIMIT_CPU, 0));
    // Whether a descriptor is a terminal, and no other device control.
    f.add(SCMP_ACT_ALLOW, "ioctl", SCMP_A1(SCMP_CMP_EQ, TCGETS, 0));
}

}  // namespace

std::string install_syscall_filter(int channel) {
    notice_channel = channel;
    struct sigaction action{};
    action.sa_sigaction = forbidden_call;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSYS, &action, nullptr);
    sigset_t sys;
    sigemptyset(&sys);
    sigaddset(&sys, SIGSYS);
    sigprocmask(SIG_UNBLOCK, &sys, nullptr);

    Filter filter;
    if (!filter.made()) return "the system call filter could not be made";
    add_rules(filter, channel);
    if (const int rc = filter.load(); rc != 0) {
        return rc == -EINVAL || rc == -ENOSYS || rc == -EOPNOTSUPP
                   ? "the kernel has no system call filter"
                   : std::string("system call filter: ") + std::strerror(-rc);
    }
    return {};
}

std::string syscall_name(uint32_t number) {
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, static_cast<int>(number));
    std::string text = name != nullptr ? name : "number " + std::to_string(number);
    std::free(name);
    return text;
}

}  // namespace metahost

// The sandbox module's entry points (syscall_filter.h).
extern "C" __attribute__((visibility("default"))) void metahost_install_syscall_filter(int channel,
                                                                                      std::string& why) noexcept {
    if (!metahost::at_module_entry(why, [&] { why = metahost::install_syscall_filter(channel); }) && why.empty()) {
        why = "the system call filter could not be made";
    }
}

extern "C" __attribute__((visibility("default"))) void metahost_syscall_name(uint32_t number,
                                                                             std::string& name) noexcept {
    std::string error;
    metahost::at_module_entry(error, [&] { name = metahost::syscall_name(number); });
}

static_assert(std::is_same_v<decltype(&metahost_install_syscall_filter), metahost::InstallFilterFunction>);
static_assert(std::is_same_v<decltype(&metahost_syscall_name), metahost::SyscallNameFunction>);
