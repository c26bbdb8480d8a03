// The sandbox an import worker enters once it is set up and before it runs
// any importer code: no new privileges, no core dumps, limits on address
// space and open files, no capabilities but reading files, then Landlock
// (read-only access to what the plan names) and a system call filter. What
// the kernel cannot do is reported, not fatal: the host decides (see
// --sandbox).
#pragma once

#include <cstdint>
#include <string>

#include "sandbox/sandbox_plan.h"

namespace metahost {

struct SandboxReport {
    uint32_t missing = 0;  // SandboxPart bits
    std::string detail;    // why each missing part is missing
};

// Applies `plan` to the calling process; `channel` is where the sandbox's own
// notice goes when it ends the process.
SandboxReport enter_sandbox(const SandboxPlan& plan, int channel);

// Gives the next file at least `seconds` of CPU time, and at most twice that
// (0: no limit).
void limit_cpu_for_next_file(uint32_t seconds);

// Text for a missing-parts mask ("Landlock", "the system call filter", ...).
std::string missing_parts_text(uint32_t missing);

}  // namespace metahost
