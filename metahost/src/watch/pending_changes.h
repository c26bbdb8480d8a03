// The changes seen and not yet applied to the index. Removals, renames and
// re-scans keep their order; files to import are kept by path, so that a
// file written many times is imported once. A rename carries the files
// waiting under its old path to the new one and a removal drops them, so the
// renames and removals can be applied first and the imports after them.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace metahost::watch {

using Clock = std::chrono::steady_clock;

struct Change {
    enum class Kind { Removed, Moved, Rescan };
    Kind kind = Kind::Removed;
    std::string path;  // the file or tree removed, its new path, or the root to re-scan
    std::string from;  // Moved: the old path
    std::string reason;  // Rescan: why
    bool operator==(const Change&) const = default;
};

struct DueChanges {
    std::vector<Change> changes;       // first, in order
    std::vector<std::string> imports;  // then, in path byte order
    bool empty() const { return changes.empty() && imports.empty(); }
};

// Moves the paths of `paths` at `from` and below to `to` (rebased), or
// drops them when `to` is null.
void carry_paths(std::set<std::string>& paths, const std::string& from, const std::string* to);

class PendingChanges {
public:
    explicit PendingChanges(std::chrono::milliseconds settle) : settle_(settle) {}

    // The file's writer closed it, or it appeared whole: import it now.
    void closed(const std::string& path);
    // The file changed without a close: import it once it has been quiet
    // for the settle time.
    void touched(const std::string& path, Clock::time_point now);
    void removed(const std::string& path);
    void moved(const std::string& from, const std::string& to);
    void rescan(const std::string& root, const std::string& reason);

    // When the next waiting file settles; none when nothing waits.
    std::optional<Clock::time_point> deadline() const;
    // What is due at `now`; everything waiting when `all` (on the way out).
    DueChanges take(Clock::time_point now, bool all = false);

private:
    // Moves or drops the waiting files at `from` and below.
    void carry(const std::string& from, const std::string* to);

    std::chrono::milliseconds settle_;
    std::vector<Change> changes_;
    std::set<std::string> now_;                               // to import at once
    std::map<std::string, Clock::time_point> quiet_;          // to import once settled
    std::set<std::pair<Clock::time_point, std::string>> by_deadline_;
};

}  // namespace metahost::watch
