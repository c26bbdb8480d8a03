// The host's own messages on standard error: problems with plug-ins, each
// reported once, and whether any of them makes the run fail.
#pragma once

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace metahost {

class Diagnostics {
public:
    // A line "metahost: MESSAGE" on standard error.
    void report(const std::string& message);
    // A plug-in that failed to load; reported once per name.
    void plugin_failed(const std::string& name, const std::string& reason);
    // A manifest or plug-in directory that registers nothing.
    void registration_failed(const std::string& where, const std::string& reason);
    // A plug-in fault found at unload; reported once per name.
    void plugin_fault(const std::string& name, const std::string& fault);

    bool any_plugin_problem() const;
    bool plugin_known_failed(const std::string& name) const;

    // The progress line, drawn in place of the last one; cleared by
    // clear_progress and before any message or terminal output below.
    void draw_progress(const std::string& text);
    void clear_progress();
    // Output for a terminal that standard error shares: written, and flushed,
    // only once the progress line is gone, so the two never share a line.
    // False when the write failed.
    bool write_terminal(FILE* out, std::string_view bytes);

private:
    void write_locked(const std::string& line);

    mutable std::mutex lock_;
    std::set<std::string> failed_;
    std::set<std::string> faulty_;
    bool problem_ = false;
    bool progress_shown_ = false;
};

}  // namespace metahost
