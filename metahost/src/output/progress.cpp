/*
 * Throttles and words the live count of a run, and builds its closing summary. Each update that is
 * due turns the count and elapsed time into text for the diagnostics object to draw; the shown_
 * flag remembers that a line is up, so clear() does nothing when there is none to erase. The
 * summary is joined from small helpers, some of which return empty text when they have nothing to
 * report.
 */
#include "output/progress.h"

#include <cstdio>

namespace metahost {

Progress::Progress(bool enabled, Diagnostics& diagnostics)
    : enabled_(enabled), diagnostics_(diagnostics), start_(std::chrono::steady_clock::now()) {}

std::string progress_text(size_t done, std::optional<size_t> total, double seconds) {
    char count[64];
    if (total) {
        std::snprintf(count, sizeof count, "%zu of %zu files", done, *total);
    } else {
        std::snprintf(count, sizeof count, "%zu files done", done);
    }
    char text[160];
    // With no time elapsed the rate is 0 instead of a division by zero.
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    // Truncated, not rounded: 125.9 s becomes 125 and prints as 2:05.
    const auto whole = static_cast<long>(seconds);
    std::snprintf(text, sizeof text, "%s, %.0f files/s, %ld:%02ld elapsed", count, rate, whole / 60, whole % 60);
    return text;
}

void Progress::update(size_t done, std::optional<size_t> total) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // An early return leaves last_draw_ alone, so frequent calls cannot keep pushing the next draw
    // back.
    if (now - start_ < std::chrono::milliseconds(500) || now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    diagnostics_.draw_progress(progress_text(done, total, seconds));
    shown_ = true;
}

void Progress::clear() {
    if (!shown_) return;
    diagnostics_.clear_progress();
    shown_ = false;
}

std::string outcome_counts(const RunTotals& totals) {
    std::string text;
    for (Status s : kAllStatuses) {
        // The status value doubles as the index into counts.
        const size_t n = totals.counts[static_cast<size_t>(s)];
        if (n == 0) continue;
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + status_name(s);
    }
    return text;
}

std::string seconds_taken(double seconds) {
    char time[64];
    std::snprintf(time, sizeof time, " in %.2f s", seconds);
    return time;
}

std::string skipped_text(const RunTotals& totals) {
    return totals.skipped != 0 ? "; " + std::to_string(totals.skipped) + " skipped" : "";
}

// Without outcomes the colon goes too, as in "0 files in 0.00 s".
std::string summary_line(const RunTotals& totals, double seconds) {
    const std::string outcomes = outcome_counts(totals);
    return std::to_string(totals.files) + (totals.files == 1 ? " file" : " files") +
           (outcomes.empty() ? "" : ": " + outcomes) + seconds_taken(seconds) + skipped_text(totals);
}

}  // namespace metahost
