#include "base/diagnostics.h"

#include <unistd.h>

#include "host/full_io.h"
#include "base/stdout_routing.h"

namespace metahost {

void Diagnostics::write_locked(const std::string& line) {
    std::string text = progress_shown_ ? "\r\033[K" : "";
    text += "metahost: " + line + "\n";
    // One write, so messages from several threads stay whole; the progress
    // line, if any, is gone under it until it is drawn again.
    host::write_full(STDERR_FILENO, text.data(), text.size());
    progress_shown_ = false;
}

// What the plug-ins printed before a message comes first: flushed before the
// lock is taken, since that output may pass through a relay that needs it.
void Diagnostics::report(const std::string& message) {
    flush_plugin_output();
    std::lock_guard guard(lock_);
    write_locked(message);
}

void Diagnostics::plugin_failed(const std::string& name, const std::string& reason) {
    flush_plugin_output();
    std::lock_guard guard(lock_);
    problem_ = true;
    if (failed_.insert(name).second) write_locked("importer " + name + " skipped: " + reason);
}

void Diagnostics::registration_failed(const std::string& where, const std::string& reason) {
    flush_plugin_output();
    std::lock_guard guard(lock_);
    problem_ = true;
    write_locked(where + " skipped: " + reason);
}

void Diagnostics::plugin_fault(const std::string& name, const std::string& fault) {
    flush_plugin_output();
    std::lock_guard guard(lock_);
    problem_ = true;
    if (faulty_.insert(name).second) write_locked("importer " + name + " is faulty: " + fault);
}

bool Diagnostics::any_plugin_problem() const {
    std::lock_guard guard(lock_);
    return problem_;
}

bool Diagnostics::plugin_known_failed(const std::string& name) const {
    std::lock_guard guard(lock_);
    return failed_.count(name) != 0;
}

void Diagnostics::draw_progress(const std::string& text) {
    std::lock_guard guard(lock_);
    const std::string line = "\r\033[K" + text;
    if (!host::write_full(STDERR_FILENO, line.data(), line.size())) return;  // a courtesy only
    progress_shown_ = true;
}

void Diagnostics::clear_progress() {
    std::lock_guard guard(lock_);
    if (progress_shown_ && host::write_full(STDERR_FILENO, "\r\033[K", 4)) progress_shown_ = false;
}

bool Diagnostics::write_terminal(FILE* out, std::string_view bytes) {
    std::lock_guard guard(lock_);
    if (progress_shown_ && host::write_full(STDERR_FILENO, "\r\033[K", 4)) progress_shown_ = false;
    return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
}

}  // namespace metahost
