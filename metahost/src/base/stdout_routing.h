// Keeps the host's standard output for its own listing: the real standard
// output is moved to a private descriptor, and descriptor 1, where plug-ins
// print, is pointed at where their output goes: standard error, /dev/null or
// a file. The plug-ins' standard output stream also carries the host's dumps.
// Isolation workers inherit descriptor 1, and print there too.
#pragma once

#include <cstdio>

namespace metahost {

// Returns a stream on the real standard output; `target`: the descriptor
// plug-ins print to. Call once, before any thread starts and before any
// plug-in is loaded.
FILE* route_plugin_stdout(int target);

// Writes out what plug-ins printed and dumped so far: before a message of
// metahost's own, so that the message comes after them.
void flush_plugin_output();

}  // namespace metahost
