#include "sandbox/sandbox_landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace metahost {

namespace {

// Rights of later kernels than the headers may know.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

// Every file system right of the kernel's Landlock version is handled, so
// that whatever is not granted below is denied.
uint64_t handled_rights(long abi) {
    uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // version 1
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Grants reading beneath (or of) `path`; a path that does not exist is skipped.
bool allow_reading(int ruleset, const std::string& path, bool tree) {
    const Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.get() < 0) return true;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return true;
    landlock_path_beneath_attr rule{};
    rule.parent_fd = fd.get();
    rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE;
    if (S_ISDIR(st.st_mode) && tree) rule.allowed_access |= LANDLOCK_ACCESS_FS_READ_DIR;
    return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

// The directories of the shared objects loaded now, where the libraries an
// importer module needs are found too, and the loader's cache.
std::set<std::string> library_places() {
    std::set<std::string> places = {"/etc/ld.so.cache", "/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/local/lib"};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
                static_cast<std::set<std::string>*>(data)->insert(
                    std::filesystem::path(info->dlpi_name).parent_path().string());
            }
            return 0;
        },
        &places);
    return places;
}

}  // namespace

std::string restrict_file_access(const std::vector<ReadablePath>& readable) {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 0) {
        return errno == ENOSYS || errno == EOPNOTSUPP ? "the kernel has no Landlock" : failure("Landlock");
    }
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = handled_rights(abi);
    const Fd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
    if (ruleset.get() < 0) return failure("Landlock rule set");
    for (const auto& p : readable) {
        if (!allow_reading(ruleset.get(), p.path, p.tree)) return failure("Landlock rule");
    }
    for (const auto& place : library_places()) {
        if (!allow_reading(ruleset.get(), place, false)) return failure("Landlock rule");
    }
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) return failure("Landlock");
    return {};
}

}  // namespace metahost
