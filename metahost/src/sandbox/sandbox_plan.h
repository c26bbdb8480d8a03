// What the workers of one run may read, made by the host from the run: the
// paths being imported, the importer modules and the MIME database (the
// worker adds the places of its shared libraries itself), and their limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/registry.h"
#include "isolation/worker_protocol.h"

namespace metahost {

inline constexpr uint64_t kDefaultMaxMemory = uint64_t{1} << 30;

// The shared-mime-info directories the desktop MIME database is read from,
// by this process's environment.
std::vector<std::string> mime_database_dirs();

SandboxPlan plan_sandbox(const std::vector<std::string>& roots, const Registry& registry, uint64_t max_memory,
                         double timeout);

}  // namespace metahost
