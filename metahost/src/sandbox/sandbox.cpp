#include "sandbox/sandbox.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <new>

#include "sandbox/killed_frame.h"
#include "sandbox/sandbox_capabilities.h"
#include "sandbox/sandbox_landlock.h"
#include "sandbox/syscall_filter.h"

namespace metahost {

namespace {

// The worker's own descriptors, the importers' modules and the files they
// have open at once.
constexpr rlim_t kOpenFiles = 256;

int memory_notice_channel = -1;

// Allocation failed under the address-space limit: say so and end, rather
// than leave the importer to fail in some way of its own.
void out_of_memory() {
    uint8_t frame[kKilledFrameSize];
    killed_frame(frame, KillCause::MemoryLimit, 0);
    if (memory_notice_channel >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(memory_notice_channel, frame, sizeof frame);
    }
    ::_exit(1);
}

uint64_t address_space_now() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

void note(SandboxReport& report, uint32_t part, const std::string& why) {
    report.missing |= part;
    if (!report.detail.empty()) report.detail += "; ";
    report.detail += why;
}

bool set_limit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

// Lets the worker add at most `max_memory` of address space (0: no limit);
// allocation failing under the limit ends it with a notice on `channel`.
bool limit_address_space(uint64_t max_memory, int channel) {
    if (max_memory == 0) return true;
    memory_notice_channel = channel;
    std::set_new_handler(out_of_memory);
    return set_limit(RLIMIT_AS, static_cast<rlim_t>(address_space_now() + max_memory));
}

}  // namespace

SandboxReport enter_sandbox(const SandboxPlan& plan, int channel) {
    SandboxReport report;
    // The worker dies with its host (set before exec), and nothing of it
    // outlives it: no core dump, no tracing by others, no privilege gained.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // --max-memory is the worker's limit, sandboxed or not.
    if (!plan.enabled) {
        limit_address_space(plan.max_memory, channel);
        return report;
    }
    // Loaded while the module's file can still be read and mapped.
    const SyscallFilter filter;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        note(report, kSandboxLimits, std::string("no new privileges: ") + std::strerror(errno));
    }
    bool limits = set_limit(RLIMIT_CORE, 0) && set_limit(RLIMIT_NOFILE, kOpenFiles);
    limits = limit_address_space(plan.max_memory, channel) && limits;
    if (!limits) note(report, kSandboxLimits, std::string("resource limits: ") + std::strerror(errno));
    // After the limits (raising the open files' takes a capability), before
    // the filter (which forbids changing capabilities).
    if (std::string why = drop_capabilities(); !why.empty()) note(report, kSandboxCapabilities, why);
    if (std::string why = restrict_file_access(plan.readable); !why.empty()) note(report, kSandboxLandlock, why);
    if (std::string why = filter.install(channel); !why.empty()) note(report, kSandboxSeccomp, why);
    return report;
}

void limit_cpu_for_next_file(uint32_t seconds) {
    if (seconds == 0) return;
    // The limit is set anew only once `seconds` have passed on the clock
    // since it was last set, to `seconds` twice over: in that time at most
    // `seconds` of it can have been used (one thread), so each file has
    // between `seconds` and twice that, for one cheap clock reading a file.
    using Clock = std::chrono::steady_clock;
    static Clock::time_point set_at{};
    const auto now = Clock::now();
    if (set_at != Clock::time_point{} && now - set_at < std::chrono::seconds(seconds)) return;
    set_at = now;
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const rlim_t spent = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec);
    static const rlim_t hard = [] {
        rlimit old{};
        ::getrlimit(RLIMIT_CPU, &old);
        return old.rlim_max;
    }();
    const rlimit limit{std::min(spent + 2 * static_cast<rlim_t>(seconds) + 1, hard), hard};
    ::setrlimit(RLIMIT_CPU, &limit);
}

std::string missing_parts_text(uint32_t missing) {
    std::string text;
    auto add = [&](uint32_t part, const char* name) {
        if ((missing & part) == 0) return;
        if (!text.empty()) text += ", ";
        text += name;
    };
    add(kSandboxLandlock, "file access rules (Landlock)");
    add(kSandboxSeccomp, "the system call filter (seccomp)");
    add(kSandboxLimits, "resource limits");
    add(kSandboxCapabilities, "the capability drop");
    return text;
}

}  // namespace metahost
