// SIGINT and SIGTERM for a command that runs until it is stopped: the first
// one asks it to stop (a descriptor becomes readable, for its poll loop), so
// it can finish what it has begun; a second one ends the process at once.
#pragma once

namespace metahost::watch {

class StopSignal {
public:
    StopSignal();  // installs the handlers
    ~StopSignal();  // restores the previous ones
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Readable once a stop was asked.
    int fd() const;
    bool requested() const;
};

}  // namespace metahost::watch
