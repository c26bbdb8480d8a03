// Applies the watch's changes to the index: removals and renames through
// the store (a renamed tree moves in one statement, nothing imported again),
// changed files imported and stored, re-scans brought up to date. Every
// batch is committed before the next one is taken, and each committed change
// is told through the event log.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/delayed_stop.h"
#include "plugins/backend.h"
#include "typing/importer_choice.h"
#include "index/change_check.h"
#include "index/index_store.h"
#include "index/own_files.h"
#include "plugins/registry.h"
#include "engine/runner.h"
#include "watch/event_log.h"
#include "watch/watch_loop.h"

namespace metahost::watch {

// A stop asked while a batch ran ended it early: what was finished is
// stored, and importer calls in this process that never returned were left
// in their threads.
class Interrupted : public std::runtime_error {
public:
    Interrupted(uint64_t stored, size_t abandoned_calls);
    size_t abandoned_calls() const { return abandoned_calls_; }

private:
    size_t abandoned_calls_;
};

class IndexUpdater final : public ChangeSink {
public:
    // `prune`: as for run_incremental.
    IndexUpdater(index::IndexStore& store, const Registry& registry, ImportBackend& backend, size_t jobs,
                 EventLog& log, bool prune = false);

    // A stop asked through `stop` ends a bringing up to date that runs then
    // early (throws Interrupted once what was finished is stored); a batch of
    // changes is let finish for kChangesGrace first. A batch begun after the
    // stop was asked (what was pending at the stop) is taken through whole.
    void stop_with(StopSource* stop) { stop_ = stop; }
    static constexpr std::chrono::seconds kChangesGrace{5};

    void apply(const DueChanges& due) override;
    void notice(const std::string& message) override { log_.say(message); }

    // Brings the index up to date for `roots`: stored files that are gone
    // are removed, new and changed files imported. `progress`: as
    // run_imports' progress callback. `own_roots`: the watch's roots
    // themselves, whose complete run is recorded.
    void refresh(const std::vector<std::string>& roots,
                 const std::function<void(size_t done, std::optional<size_t> total)>& progress = {},
                 bool own_roots = false);
    // What the re-scans' walks leave out.
    void leave_out(const ExcludeRules* excludes, bool one_file_system, const index::OwnFiles* own_files) {
        excludes_ = excludes;
        one_file_system_ = one_file_system;
        own_files_ = own_files;
    }

private:
    // Whether a batch that begins now is to be stopped: not once the stop was asked.
    bool stoppable() const { return stop_ != nullptr && !stop_->requested(); }
    void bring_up_to_date(const std::vector<std::string>& roots,
                          const std::function<void(size_t done, std::optional<size_t> total)>& progress,
                          bool own_roots);
    bool own_file(const std::string& path, const index::FileStamp& stamp) const;
    // `paths`: sorted. `retried`: those already found gone or moved in the
    // last batch; one still gone is removed.
    void import_files(const std::vector<std::string>& paths, const std::set<std::string>& retried);
    // `imports` and `again`: the files to import after the changes; a file
    // `to` among them is not re-scanned. Answers true when the file at `to`
    // is not the one whose record was moved there, and is to be imported.
    bool moved(const std::string& from, const std::string& to, const std::vector<std::string>& imports,
               const std::set<std::string>& again);
    void removed(const std::string& path);
    // Applies the removals from changes[first] on; answers where they end.
    size_t removed_from(const std::vector<Change>& changes, size_t first);

    index::IndexStore& store_;
    const Registry& registry_;
    ImporterChoice choice_;
    ImportBackend& backend_;
    index::ImporterIdentities identities_;
    RunOptions run_;
    EventLog& log_;
    bool prune_;
    // The files that were no longer at their path when their import began
    // or ended (renamed, or their directory): the next batch's renames carry
    // them to where they are now, and they are imported there again.
    std::set<std::string> moved_away_;
    const ExcludeRules* excludes_ = nullptr;
    bool one_file_system_ = false;
    const index::OwnFiles* own_files_ = nullptr;
    StopSource* stop_ = nullptr;
    std::optional<DelayedStop> late_;  // the stop of the batch of changes last begun
    StopSource* stop_now_ = nullptr;   // the stop of the batch running now, if any
};

}  // namespace metahost::watch
