// Ending a run that a stop left with importer calls still running in this
// process.
#pragma once

#include <cstddef>

namespace metahost {

class Diagnostics;

// After a stop that left `calls` importer calls running in this process
// (RunTotals::abandoned_calls): says so, writes out what is buffered, and
// ends the process with `status`, without releasing the importers (their
// modules are in use) or destroying static objects under those calls.
[[noreturn]] void end_leaving_calls(size_t calls, int status, Diagnostics& diagnostics);

}  // namespace metahost
