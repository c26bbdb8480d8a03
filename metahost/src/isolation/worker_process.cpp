#include "isolation/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/full_io.h"
#include "isolation/isolation_worker.h"

namespace metahost {

namespace {

int running_executable = -1;

// Opens `path` above the worker's channel, which a child puts at descriptor
// 3, and closed on exec; -1 when it cannot.
int open_above_channel(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int above = ::fcntl(fd, F_DUPFD_CLOEXEC, kWorkerChannelFd + 1);
    ::close(fd);
    return above;
}

// A worker's standard input: it has none to read, whatever metahost's is.
int null_input() {
    static const int fd = open_above_channel("/dev/null");
    return fd;
}

// In the child, before exec (so async-signal-safe only): every descriptor
// above the channel is closed on exec, whoever opened it without saying so,
// so that a worker has its standard streams and its channel and nothing else
// of metahost's.
void close_others_on_exec() {
    if (::close_range(kWorkerChannelFd + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // A kernel before 5.11: each one that can be open.
    rlimit open_files{};
    const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &open_files) == 0 ? open_files.rlim_cur : RLIM_INFINITY;
    const int end = static_cast<int>(std::min<rlim_t>(most, 1 << 20));
    for (int fd = kWorkerChannelFd + 1; fd < end; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The child of spawn(), until exec: only async-signal-safe calls that
// write nothing but its own stack (it shares the host's memory). The worker
// dies with the thread that started it, and not a moment later when that
// has already happened.
[[noreturn]] void become_worker(pid_t host, int channel, int input, const char* const* argv,
                                const char* const* envp, const sigset_t& mask) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != host) ::_exit(127);
    // The host's handlers are not the worker's; and a terminal's Ctrl-C
    // reaches the whole process group: the host decides what it means, and
    // ends its workers itself.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now{};
        if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        if (now.sa_handler == SIG_DFL && sig != SIGINT) continue;
        struct sigaction plain{};
        plain.sa_handler = sig == SIGINT ? SIG_IGN : SIG_DFL;
        ::sigaction(sig, &plain, nullptr);
    }
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (channel == kWorkerChannelFd) {
        ::fcntl(kWorkerChannelFd, F_SETFD, 0);
    } else if (::dup2(channel, kWorkerChannelFd) < 0) {
        ::_exit(127);
    }
    if (::dup2(input, STDIN_FILENO) < 0) ::_exit(127);
    close_others_on_exec();
    ::fexecve(running_executable, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
}

}  // namespace

void keep_running_executable() {
    if (running_executable < 0) running_executable = open_above_channel("/proc/self/exe");
}

bool WorkerProcess::spawn(std::string& detail, const char* option) {
    keep_running_executable();
    if (running_executable < 0) {
        detail = "the running program cannot be opened";
        return false;
    }
    const int input = null_input();
    if (input < 0) {
        detail = "cannot open /dev/null for the worker's standard input";
        return false;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        detail = std::string("cannot make the worker's channel: ") + std::strerror(errno);
        return false;
    }
    const char* argv[] = {"metahost", option, nullptr};
    const char* envp[] = {nullptr};
    const pid_t host = ::getpid();
    // vfork: the child borrows the host's memory until it execs, so that
    // starting a worker copies no page tables and leaves the host's pages
    // writable (a fork would make every thread fault on each page it writes
    // next, once for each worker started). Signals stay blocked meanwhile:
    // a host handler must not run in the child.
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::vfork();
    if (pid == 0) become_worker(host, sv[1], input, argv, envp, old);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        detail = std::string("cannot start a worker: ") + std::strerror(error);
        ::close(sv[0]);
        ::close(sv[1]);
        return false;
    }
    ::close(sv[1]);
    pid_ = pid;
    channel_ = sv[0];
    return true;
}

bool WorkerProcess::ended_while_idle() const {
    if (channel_ < 0) return true;
    pollfd p{channel_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;  // an idle worker sends nothing: this is its end
}

std::string WorkerProcess::reap(bool* cpu_limit) {
    if (channel_ >= 0) ::close(channel_);
    channel_ = -1;
    if (pid_ <= 0) return "the worker process is gone";
    int status = 0;
    const pid_t r = host::retry_interrupted([&] { return ::waitpid(pid_, &status, 0); });
    pid_ = -1;
    if (r < 0) return "the worker process vanished";
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (cpu_limit != nullptr) *cpu_limit = sig == SIGXCPU;
        return "the worker process was killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    return "the worker process exited with status " + std::to_string(WEXITSTATUS(status));
}

std::string WorkerProcess::kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    return reap();
}

}  // namespace metahost
