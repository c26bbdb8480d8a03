// A test importer that tries what the first line of its file says, to show
// that the workers' sandbox holds: "write PATH", "read PATH" (a file or a
// directory), "connect", "exec", "fork", "allocate" (1 GiB), "spin"
// (for ever), "syscall NUMBER ARGUMENT...", "madvise ADVICE" (on a page of
// its own), "thread" (starts one), "signal PID SIGNAL" (the kernel is
// to send SIGNAL to PID when the host next writes to the worker's channel),
// "stdin" (what standard input gives), "descriptors" (those open, one a
// line: its number and what it is).
// It answers what it managed ("outcome": "done" or the error); anything else
// it imports.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "file_text.h"
#include "importer_frame.h"

namespace {

// The worker's channel to the host.
constexpr int kChannel = 3;

// The numbers after an order's first word.
std::vector<long> numbers(const std::string& order) {
    std::istringstream in(order.substr(order.find(' ') + 1));
    std::vector<long> n;
    for (long v; in >> v;) n.push_back(v);
    return n;
}

std::string attempt(const std::string& order) {
    const std::string arg = order.substr(order.find(' ') + 1);
    if (order.rfind("write ", 0) == 0) {
        const int fd = ::open(arg.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return std::strerror(errno);
        const bool wrote = ::write(fd, "x", 1) == 1;
        ::close(fd);
        return wrote ? "done" : std::strerror(errno);
    }
    if (order.rfind("read ", 0) == 0) {
        if (DIR* dir = ::opendir(arg.c_str())) {
            ::closedir(dir);
            return "done";
        }
        if (errno != ENOTDIR) return std::strerror(errno);
        const int fd = ::open(arg.c_str(), O_RDONLY);
        if (fd < 0) return std::strerror(errno);
        char byte;
        const bool read = ::read(fd, &byte, 1) == 1;
        ::close(fd);
        return read ? "done" : std::strerror(errno);
    }
    if (order == "connect") {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return std::strerror(errno);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(s);
        return rc == 0 || errno == ECONNREFUSED ? "done" : std::strerror(errno);
    }
    if (order == "exec") {
        const char* argv[] = {"/bin/sh", "-c", "true", nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        return std::strerror(errno);
    }
    if (order == "fork") {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        if (pid < 0) return std::strerror(errno);
        ::waitpid(pid, nullptr, 0);
        return "done";
    }
    if (order == "allocate") {
        // Touched, so that it is real memory; stops at 1 GiB, four times
        // the tests' limit, should the limit not hold.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 16; ++i) {
            blocks.emplace_back(new char[64 << 20]);
            std::memset(blocks.back().get(), 1, 64 << 20);
        }
        return "done";
    }
    if (order.rfind("syscall ", 0) == 0) {
        std::vector<long> n = numbers(order);
        if (n.empty() || n.size() > 7) return "not a system call order";
        n.resize(7, 0);
        return ::syscall(n[0], n[1], n[2], n[3], n[4], n[5], n[6]) >= 0 ? "done" : std::strerror(errno);
    }
    if (order.rfind("madvise ", 0) == 0) {
        const std::vector<long> n = numbers(order);
        const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        void* page = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (n.size() != 1 || page == MAP_FAILED) return "not a madvise order";
        const bool advised = ::madvise(page, size, static_cast<int>(n[0])) == 0;
        ::munmap(page, size);
        return advised ? "done" : std::strerror(errno);
    }
    if (order == "thread") {
        std::atomic<bool> ran{false};
        std::thread([&] { ran = true; }).join();
        return ran ? "done" : "the thread did not run";
    }
    if (order.rfind("signal ", 0) == 0) {
        const std::vector<long> n = numbers(order);
        if (n.size() != 2) return "not a signal order";
        const int flags = ::fcntl(kChannel, F_GETFL);
        if (::fcntl(kChannel, F_SETOWN, n[0]) != 0 || ::fcntl(kChannel, F_SETSIG, n[1]) != 0 ||
            ::fcntl(kChannel, F_SETFL, flags | O_ASYNC) != 0) {
            return std::strerror(errno);
        }
        return "done";
    }
    if (order == "stdin") {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) return std::strerror(errno);
        return n == 0 ? "end of file" : std::string(buffer, static_cast<size_t>(n));
    }
    if (order == "descriptors") {
        std::string open;
        for (int fd = 0; fd < 1024; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0) continue;
            char target[4096];
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
            open += std::to_string(fd) + " " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?") + "\n";
        }
        return open;
    }
    if (order == "spin") {
        std::atomic<unsigned long> n{0};
        for (;;) n.fetch_add(1, std::memory_order_relaxed);
    }
    return {};
}

}  // namespace

Boolean GetMetadataForFile(void*, HostObject* attributes, HostObject*, HostObject* pathToFile) {
    const std::string outcome = attempt(testplugin::first_line(testplugin::file_text(pathToFile)));
    if (!outcome.empty()) {
        HostObject* value = host_string_from_utf8(outcome.c_str());
        host_dict_set(attributes, host_string_constant("outcome"), value);
        host_release(value);
    }
    return testplugin::imported(attributes, "hostile_importer");
}
