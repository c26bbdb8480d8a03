/*
 * Collects what a worker may read and the limits it runs under as plain data; nothing is enforced
 * here. Roots and MIME directories go in as whole trees, importer modules as single files. The
 * MIME directories depend on the calling process's environment.
 */
#include "sandbox/sandbox_plan.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace metahost {

namespace {

std::string absolute(const std::string& path) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

}  // namespace

std::vector<std::string> mime_database_dirs() {
    std::vector<std::string> dirs;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home != nullptr && *home != '\0') {
        dirs.push_back(std::string(home) + "/mime");
    } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
        dirs.push_back(std::string(h) + "/.local/share/mime");
    }
    // Unset and empty both give the default list; empty entries are skipped, so "a::b" yields
    // a/mime and b/mime.
    const char* data = std::getenv("XDG_DATA_DIRS");
    std::istringstream list(data != nullptr && *data != '\0' ? data : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');) {
        if (!dir.empty()) dirs.push_back(dir + "/mime");
    }
    return dirs;
}

SandboxPlan plan_sandbox(const std::vector<std::string>& roots, const Registry& registry, uint64_t max_memory,
                         double timeout) {
    SandboxPlan plan;
    for (const auto& root : roots) plan.readable.push_back({absolute(root), true});
    for (const auto& m : registry.importers) plan.readable.push_back({absolute(m.module_path), false});
    for (const auto& dir : mime_database_dirs()) plan.readable.push_back({dir, true});
    plan.max_memory = max_memory;
    // Rounding up keeps 0.2 from becoming 0, which means no limit; the cap keeps the cast within
    // 32 bits.
    plan.cpu_seconds = timeout > 0 ? static_cast<uint32_t>(std::min(std::ceil(timeout), 4.0e9)) : 0;
    return plan;
}

}  // namespace metahost
