// Landlock file access rules for an import worker: reading the files and
// directories of the plan, and nothing else; no writing, creating, removing
// or executing anywhere.
#pragma once

#include <string>
#include <vector>

#include "sandbox/sandbox_plan.h"

namespace metahost {

// Restricts the calling process (no new privileges must be set). Empty on
// success, else why the kernel refused (no Landlock, for one).
std::string restrict_file_access(const std::vector<ReadablePath>& readable);

}  // namespace metahost
