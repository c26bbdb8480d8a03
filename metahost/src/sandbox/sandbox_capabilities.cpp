#include "sandbox/sandbox_capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace metahost {

namespace {

// The two 32-bit words of a capability set, by number.
struct CapabilityData {
    __user_cap_data_struct words[_LINUX_CAPABILITY_U32S_3];
};

bool get_capabilities(CapabilityData& data) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data.words) == 0;
}

bool set_capabilities(const CapabilityData& data) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data.words) == 0;
}

constexpr unsigned kWord = CAP_DAC_READ_SEARCH / 32;
constexpr uint32_t kBit = uint32_t{1} << (CAP_DAC_READ_SEARCH % 32);

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string drop_capabilities() {
    CapabilityData now{};
    if (!get_capabilities(now)) return failure("capabilities");
    const bool can_read_all = (now.words[kWord].permitted & kBit) != 0;
    // The bounding set limits what a program executed later could gain;
    // emptying it takes CAP_SETPCAP, which a process without root lacks,
    // and then it has nothing to lose there that execution could regain.
    if ((now.words[CAP_SETPCAP / 32].effective & (uint32_t{1} << (CAP_SETPCAP % 32))) != 0) {
        for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
            if (cap == CAP_DAC_READ_SEARCH && can_read_all) continue;
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return failure("the bounding capability set");
        }
    }
    // No ambient capabilities: a kernel without them has none to clear.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        return failure("the ambient capabilities");
    }
    CapabilityData kept{};
    if (can_read_all) kept.words[kWord].effective = kept.words[kWord].permitted = kBit;
    if (!set_capabilities(kept)) return failure("capabilities");
    return {};
}

}  // namespace metahost
