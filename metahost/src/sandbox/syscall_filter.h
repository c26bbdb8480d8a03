// The workers' system call filter as the host and its workers reach it: the
// filter (sandbox_seccomp.h) is in metahost's sandbox module, so that only
// the workers, and a host naming the call a worker was stopped for, load
// libseccomp.
#pragma once

#include <cstdint>
#include <string>

namespace metahost {

// The module's entries (no exception leaves them): `why` is empty when the
// filter is installed; `name` is left as it was when the number has none.
using InstallFilterFunction = void (*)(int channel, std::string& why) noexcept;
using SyscallNameFunction = void (*)(uint32_t number, std::string& name) noexcept;
inline constexpr char kSandboxModule[] = "sandbox-seccomp.so";
inline constexpr char kInstallFilterSymbol[] = "metahost_install_syscall_filter";
inline constexpr char kSyscallNameSymbol[] = "metahost_syscall_name";

class SyscallFilter {
public:
    // Loads the sandbox module: a worker does so before it limits its memory
    // and its access to files.
    SyscallFilter();

    // Installs the filter on the calling process (see install_syscall_filter):
    // empty on success, else why not, also when the module did not load.
    std::string install(int channel) const;
    // The name of a system call of this architecture, or its number.
    std::string name(uint32_t number) const;

private:
    InstallFilterFunction install_ = nullptr;
    SyscallNameFunction name_ = nullptr;
    std::string why_not_;  // the module did not load
};

}  // namespace metahost
