// A command's output, written, flushed and its failure reported in one way
// for every command: a full disk or a closed pipe is never a success.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/diagnostics.h"

namespace metahost {

// A command's output as it is written: the first failed write's error is
// kept; finish() writes out what is buffered and says what failed.
class CommandOutput {
public:
    // `what` names the output in the message ("the results").
    CommandOutput(FILE* out, const char* what, Diagnostics& diagnostics)
        : out_(out), what_(what), diagnostics_(diagnostics) {}

    void write(std::string_view text);
    // A write that failed elsewhere (errno tells why).
    void failed();
    // Writes out what is buffered; false when any of it could not be written.
    bool flush();
    // The same, and "writing WHAT failed: REASON" said when it failed.
    bool finish();

private:
    FILE* out_;
    const char* what_;
    Diagnostics& diagnostics_;
    int error_ = 0;  // the first failed write's errno
};

}  // namespace metahost
