/*
 * Writes a command's output and remembers the first failure in `error_`, which finish() reports
 * after a last flush.
 */
#include "cli/command_output.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace metahost {

void CommandOutput::write(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) failed();
}

void CommandOutput::failed() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

bool CommandOutput::flush() {
    if (error_ == 0 && std::fflush(out_) != 0) failed();
    // Catches a failure the stream recorded outside write(); its errno may be gone, so EIO stands
    // in.
    if (error_ == 0 && std::ferror(out_) != 0) error_ = EIO;
    return error_ == 0;
}

bool CommandOutput::finish() {
    if (flush()) return true;
    diagnostics_.report(std::string("writing ") + what_ + " failed: " + std::strerror(error_));
    return false;
}

}  // namespace metahost
