/*
 * Looks up the sandbox module's two entry points at construction and forwards to them; without
 * them, install returns the stored reason and name gives the bare number.
 */
#include "sandbox/syscall_filter.h"

#include <stdexcept>

#include "base/private_module.h"

namespace metahost {

SyscallFilter::SyscallFilter() {
    try {
        install_ =
            reinterpret_cast<InstallFilterFunction>(private_module_symbol(kSandboxModule, kInstallFilterSymbol));
        name_ = reinterpret_cast<SyscallNameFunction>(private_module_symbol(kSandboxModule, kSyscallNameSymbol));
    } catch (const std::runtime_error& e) {
        why_not_ = e.what();
        // The second lookup may throw after the first succeeded; install reports why_not_ only
        // when install_ is null.
        install_ = nullptr;
    }
}

std::string SyscallFilter::install(int channel) const {
    if (install_ == nullptr) return why_not_;
    std::string why;
    install_(channel, why);
    return why;
}

std::string SyscallFilter::name(uint32_t number) const {
    std::string name = "number " + std::to_string(number);
    if (name_ != nullptr) name_(number, name);
    return name;
}

}  // namespace metahost
