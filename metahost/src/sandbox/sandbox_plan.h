// What the workers of one run may read, made by the host from the run: the
// paths being imported, the importer modules and the MIME database (the
// worker adds the places of its shared libraries itself), and their limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/registry.h"

namespace metahost {

// Read access a worker keeps: a tree (files and directories beneath) or one file.
struct ReadablePath {
    std::string path;
    bool tree = true;
};

struct SandboxPlan {
    bool enabled = true;
    std::vector<ReadablePath> readable;
    uint64_t max_memory = 0;    // address space a worker may add once set up; 0: no limit
    uint32_t cpu_seconds = 0;   // CPU time per file; 0: no limit
};

// Parts of the sandbox, as bits of a worker's report of what it could not set up.
enum SandboxPart : uint32_t {
    kSandboxLandlock = 1,
    kSandboxSeccomp = 2,
    kSandboxLimits = 4,
    kSandboxCapabilities = 8,
};

inline constexpr uint64_t kDefaultMaxMemory = uint64_t{1} << 30;

// The shared-mime-info directories the desktop MIME database is read from,
// by this process's environment.
std::vector<std::string> mime_database_dirs();

SandboxPlan plan_sandbox(const std::vector<std::string>& roots, const Registry& registry, uint64_t max_memory,
                         double timeout);

}  // namespace metahost
