// The capabilities of an import worker: a worker started as root keeps
// root's identity but none of its privileges, except reading and searching
// every file and directory (CAP_DAC_READ_SEARCH) when it had that, so that
// root's imports still read other users' files. It cannot signal, trace or
// change processes and files it does not own, nor raise its own limits.
#pragma once

#include <string>

namespace metahost {

// Drops every other capability of the calling process, from its effective,
// permitted, inheritable and ambient sets and, where it may, its bounding
// set. Empty on success, else why not.
std::string drop_capabilities();

}  // namespace metahost
