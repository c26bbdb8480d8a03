// The progress line on a terminal's standard error (files done, of the total
// once the walk has ended; rate; elapsed), redrawn in place and removed at the end, and the one-line
// summary of a run.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/diagnostics.h"
#include "engine/runner.h"

namespace metahost {

class Progress {
public:
    // Shows nothing unless `enabled` (standard error is a terminal and the
    // run is not quiet), and nothing in the first half second.
    Progress(bool enabled, Diagnostics& diagnostics);
    ~Progress() { clear(); }

    bool enabled() const { return enabled_; }
    // `total`: unknown while the walk goes on.
    void update(size_t done, std::optional<size_t> total);
    void clear();

private:
    bool enabled_;
    Diagnostics& diagnostics_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_{};
};

// "3 files: 2 imported, 1 error in 0.01 s", and "; 2 skipped" for the
// special files and links to directories that the walk passed by.
std::string summary_line(const RunTotals& totals, double seconds);

// "2 imported, 1 error": the outcomes that happened; empty for none.
std::string outcome_counts(const RunTotals& totals);

// " in 0.01 s"
std::string seconds_taken(double seconds);

// "; 2 skipped" for the special files and links to directories that the
// walk passed by; empty for none.
std::string skipped_text(const RunTotals& totals);

// The progress line's text, for done (of total when known) after `seconds`.
std::string progress_text(size_t done, std::optional<size_t> total, double seconds);

}  // namespace metahost
