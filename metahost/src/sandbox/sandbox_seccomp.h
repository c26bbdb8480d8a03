// The system call filter of an import worker (libseccomp): the calls reading
// files and running an import need are allowed, some only with the arguments
// an import needs; writing only to standard output, standard error and the
// host's channel; anything else (new processes, execution, sockets, tracing,
// mounting, changing files) ends the worker, which first tells the host which
// call it was. docs/sandbox.md gives each call and its reasons. This is metahost's
// sandbox module; the host and its workers reach it through syscall_filter.h.
#pragma once

#include <string>

namespace metahost {

// Installs the filter on the calling process; `channel` is where the notice
// of a forbidden call goes. Empty on success, else why it could not.
std::string install_syscall_filter(int channel);

// The name of a system call of this architecture ("connect"), or its number.
std::string syscall_name(uint32_t number);

}  // namespace metahost
