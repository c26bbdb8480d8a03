// What plug-ins print, passed on to a terminal that the progress line
// shares: descriptor 1 (where plug-ins in this process print, and which
// isolation workers inherit) becomes a pipe, and a thread writes what comes
// through it out in whole lines, each once the progress line is cleared. So
// a plug-in's output never lands on the progress line, nor is it wiped by
// the next one.
#pragma once

#include <string>
#include <thread>

#include "base/diagnostics.h"

namespace metahost {

class PluginOutputRelay {
public:
    // Relays only when `progress` is shown and plug-ins print to a
    // terminal; else does nothing. Before any worker starts.
    PluginOutputRelay(bool progress, Diagnostics& diagnostics);
    // Puts descriptor 1 back and writes out the rest. After the workers
    // have ended: one that printed later would find no reader.
    ~PluginOutputRelay();

    PluginOutputRelay(const PluginOutputRelay&) = delete;
    PluginOutputRelay& operator=(const PluginOutputRelay&) = delete;

private:
    void relay() noexcept;
    // Writes the whole lines of `pending_` (all of it when `all`).
    void pass_on(bool all);

    Diagnostics& diagnostics_;
    int terminal_ = -1;  // descriptor 1 as it was
    FILE* out_ = nullptr;
    int pipe_ = -1;      // the reading end
    int stop_ = -1;      // an eventfd
    std::string pending_;
    std::thread thread_;
};

}  // namespace metahost
