// The type-sniffing helper: a child process of metahost with its own GIO that
// guesses content types from the names and first bytes the host sends it, so
// that files whose name leaves the type open are typed on several cores (GIO
// serialises every guess of a process behind one lock). It parses untrusted
// bytes, so it works inside the import workers' system call filter and reads
// nothing but the MIME database.
#pragma once

namespace metahost {

// The option that starts metahost as a sniffing helper; its channel is
// descriptor 3, as an import worker's.
inline constexpr char kSniffOption[] = "--sniff-worker";

// How much lower than metahost's own the helper's scheduling priority is
// (its nice value is this much higher): the walk and the import threads
// that feed the helpers come first when every core is guessing, rather
// than wait behind the guesses they are there to hand out.
inline constexpr int kSniffNiceness = 5;

// Reads the set-up, loads the MIME database, enters the sandbox and answers
// batches on `channel` until the host goes away.
int run_sniff_worker(int channel);

}  // namespace metahost
