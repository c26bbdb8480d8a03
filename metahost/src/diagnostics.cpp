/*
 * Writes the host's messages to standard error and remembers which importers failed or were
 * faulty, for later queries. One mutex covers that record, the progress flag and the writing;
 * write_locked() counts on its caller already holding it.
 */
#include "diagnostics.h"

#include <unistd.h>

namespace metahost {

void Diagnostics::write_locked(const std::string& line) {
    // While progress is shown, go back to the start of its line and erase it, so the message does
    // not run into it.
    std::string text = progress_shown_ ? "\r\033[K" : "";
    text += "metahost: " + line + "\n";
    // One write, so messages from several threads stay whole.
    size_t done = 0;
    // A short write goes on with the rest; an error drops what is left.
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void Diagnostics::report(const std::string& message) {
    std::lock_guard guard(lock_);
    write_locked(message);
}

void Diagnostics::plugin_failed(const std::string& name, const std::string& reason) {
    std::lock_guard guard(lock_);
    problem_ = true;
    // insert() is false for a name already there, so a repeated failure sets problem_ but prints
    // nothing.
    if (failed_.insert(name).second) write_locked("importer " + name + " skipped: " + reason);
}

void Diagnostics::registration_failed(const std::string& where, const std::string& reason) {
    std::lock_guard guard(lock_);
    problem_ = true;
    write_locked(where + " skipped: " + reason);
}

void Diagnostics::plugin_fault(const std::string& name, const std::string& fault) {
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

void Diagnostics::set_progress_shown(bool shown) {
    std::lock_guard guard(lock_);
    progress_shown_ = shown;
}

}  // namespace metahost
