// The frame a sandboxed worker writes to its channel when the sandbox ends it
// (a forbidden system call, the memory limit): one message of the workers'
// protocol, built here because the sandbox's signal handlers send it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace metahost {

// The message's type in the workers' protocol.
inline constexpr uint8_t kKilledMessage = 20;

// Why the sandbox ended a worker (Killed's cause).
enum class KillCause : uint8_t { SystemCall = 1, MemoryLimit = 2 };

// Killed, built without allocating (for signal handlers): the cause and, for
// a system call, its number.
inline constexpr size_t kKilledFrameSize = 10;
void killed_frame(uint8_t (&frame)[kKilledFrameSize], KillCause cause, uint32_t detail);

}  // namespace metahost
