#include "watch/index_updater.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "index/incremental_run.h"

namespace metahost::watch {

namespace {

// The stamp of what the walk would import at `path` (a link to a file is
// followed, as by the walk); none when there is nothing to import there,
// with `gone` when nothing of it is to be stored.
std::optional<index::FileStamp> importable_stamp(const std::string& path, bool& gone) {
    struct stat st {};
    gone = ::lstat(path.c_str(), &st) != 0;
    if (gone || S_ISDIR(st.st_mode)) return std::nullopt;
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    // A special file (or a link to one) is skipped, as by the walk: nothing
    // is stored for it, and what was stored at its path is gone.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        gone = true;
        return std::nullopt;
    }
    return index::stamp_of(st);
}

// True when `path` is among the sorted `paths`.
template <typename Sorted>
bool waiting(const Sorted& paths, const std::string& path) {
    return std::binary_search(paths.begin(), paths.end(), path);
}

// True when the file read for `o` is still at its path (the same file, not
// one renamed over it).
bool still_there(const index::Outcome& o) {
    bool gone = false;
    const std::optional<index::FileStamp> now = importable_stamp(o.result.path, gone);
    return now && now->inode == o.stamp.inode && now->device == o.stamp.device;
}

// Admits the walk's entry of one of the sorted `files` and gives it the
// file's stamp, taken before the file is read, which goes with it to its
// result: the walk's stat of the path, else one taken now (a path that
// leads nowhere, or one met again under another named path). What is found
// under a path that became a directory since its event is left to the
// events of that directory.
bool stamped(const std::vector<std::string>& files, WalkEntry& entry) {
    if (!waiting(files, entry.path)) return false;
    if (entry.stat) return true;
    bool gone = false;
    if (const auto stamp = importable_stamp(entry.path, gone)) entry.stat = index::entry_stat_of(*stamp);
    return true;
}

// True when what is stored for a path is of the file there now. The kernel
// folds a rename onto a file into the rename onto it just before when the
// first is still queued and the second comes from outside the roots: the
// renamed file stored there may have been replaced without an event.
bool same_file(const std::optional<index::StoredState>& stored, const index::FileStamp& now) {
    if (!stored) return false;
    const index::FileStamp& was = stored->stamp;
    return was.inode == now.inode && was.device == now.device && was.size == now.size && was.mtime_ns == now.mtime_ns;
}

}  // namespace

Interrupted::Interrupted(uint64_t stored, size_t abandoned_calls)
    : std::runtime_error(index::stopped_text(stored)), abandoned_calls_(abandoned_calls) {}

IndexUpdater::IndexUpdater(index::IndexStore& store, const Registry& registry, ImportBackend& backend, size_t jobs,
                           EventLog& log, bool prune)
    : store_(store),
      registry_(registry),
      choice_(registry.importers),
      backend_(backend),
      identities_(registry),
      log_(log),
      prune_(prune) {
    run_.jobs = jobs;
}

void IndexUpdater::apply(const DueChanges& due) {
    late_.reset();
    if (stoppable()) late_.emplace(*stop_, kChangesGrace);
    stop_now_ = late_ ? &late_->get() : nullptr;
    std::set<std::string> again = std::exchange(moved_away_, {});
    std::set<std::string> replaced;  // renamed files that another one replaced since
    for (size_t i = 0; i < due.changes.size(); ++i) {
        const Change& change = due.changes[i];
        switch (change.kind) {
            case Change::Kind::Removed: {
                const size_t end = removed_from(due.changes, i);
                for (; i < end; ++i) carry_paths(again, due.changes[i].path, nullptr);
                --i;
                break;
            }
            case Change::Kind::Moved:
                carry_paths(again, change.path, nullptr);  // replaced by the renamed entry
                carry_paths(again, change.from, &change.path);
                if (moved(change.from, change.path, due.imports, again)) replaced.insert(change.path);
                break;
            case Change::Kind::Rescan:
                carry_paths(again, change.path, nullptr);
                log_.rescan(change.path, change.reason);
                bring_up_to_date({change.path}, {}, false);
                break;
        }
    }
    const std::set<std::string> retried = again;
    again.insert(due.imports.begin(), due.imports.end());
    again.insert(replaced.begin(), replaced.end());
    import_files({again.begin(), again.end()}, retried);
    log_.flush();
}

void IndexUpdater::removed(const std::string& path) {
    if (store_.remove_tree(path) > 0) log_.removed(path);
}

size_t IndexUpdater::removed_from(const std::vector<Change>& changes, size_t first) {
    // The removals that follow one another in one directory (rm -r deletes
    // a directory's entries one by one) go in one statement for the stored
    // files; a name not stored as a file may be a directory (deleted, or
    // moved out of the roots), whose whole tree goes.
    const std::string& path = changes[first].path;
    const size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash + 1);
    size_t end = first;
    while (end < changes.size() && changes[end].kind == Change::Kind::Removed &&
           changes[end].path.size() > dir.size() && changes[end].path.compare(0, dir.size(), dir) == 0 &&
           changes[end].path.find('/', dir.size()) == std::string::npos) {
        ++end;
    }
    if (end - first < 2) {
        removed(path);
        return first + 1;
    }
    std::vector<std::string> names, stored, others;
    for (size_t i = first; i < end; ++i) {
        if (store_.lookup(changes[i].path)) {
            names.push_back(changes[i].path.substr(dir.size()));
            stored.push_back(changes[i].path);
        } else {
            others.push_back(changes[i].path);
        }
    }
    if (!names.empty()) store_.remove_entries(dir, names);
    for (const std::string& p : stored) log_.removed(p);
    for (const std::string& p : others) removed(p);
    return end;
}

bool IndexUpdater::moved(const std::string& from, const std::string& to, const std::vector<std::string>& imports,
                         const std::set<std::string>& again) {
    bool gone = false;
    const std::optional<index::FileStamp> stamp = importable_stamp(to, gone);
    if (store_.move_tree(from, to, stamp) > 0) {
        log_.moved(from, to);
        return stamp && !same_file(store_.lookup(to), *stamp);
    }
    // Nothing was stored under the old path. A file was usually made just
    // now (saved through a temporary one) and waits among the imports;
    // otherwise, and for a directory (of which only some files may wait),
    // what is there now is new to the index.
    if (!gone && !waiting(imports, to) && !waiting(again, to)) bring_up_to_date({to}, {}, false);
    return false;
}

// The watcher ignores the index's files by their paths; this knows them by
// any other path too (a root reached through a link, a link to the database).
bool IndexUpdater::own_file(const std::string& path, const index::FileStamp& stamp) const {
    if (own_files_ == nullptr) return false;
    const auto& db = own_files_->database();
    if (db && db->dev == stamp.device && db->ino == stamp.inode) return true;
    return own_files_->named_as_own(path);
}

void IndexUpdater::import_files(const std::vector<std::string>& paths, const std::set<std::string>& retried) {
    std::vector<std::string> files;  // sorted, as `paths`
    for (const std::string& path : paths) {
        bool gone = false;
        if (const auto stamp = importable_stamp(path, gone)) {
            if (own_file(path, *stamp)) continue;
            files.push_back(path);
        } else if (gone && retried.count(path) != 0) {
            removed(path);
        } else if (gone) {
            // Renamed (or its directory) or deleted since its event: the
            // events of that wait, and say where it is now.
            moved_away_.insert(path);
        }
    }
    if (files.empty()) return;
    std::mutex lock;
    std::vector<index::Outcome> outcomes;
    RunCallbacks callbacks;
    callbacks.admit = [&files](WalkEntry& entry) { return stamped(files, entry); };
    callbacks.on_result = [&](const WalkEntry& entry, const FileResult& result) {
        const index::FileStamp stamp = entry.stat ? index::stamp_of(*entry.stat) : index::FileStamp{};
        index::Outcome o{result, stamp, identities_.of(result)};
        o.result.stat = o.stamp.file_stat();
        std::lock_guard guard(lock);
        outcomes.push_back(std::move(o));
    };
    RunOptions run = run_;
    run.stop = stop_now_;
    const RunTotals totals = run_imports(files, registry_, choice_, backend_, run, callbacks);
    // A file renamed or deleted while it was imported (or its directory)
    // has events of its own waiting: what was read at its old path is not
    // stored there, and the next batch imports it where it is then.
    std::erase_if(outcomes, [this](const index::Outcome& o) {
        if (still_there(o)) return false;
        moved_away_.insert(o.result.path);
        return true;
    });
    store_.upsert(outcomes);
    for (const index::Outcome& o : outcomes) log_.imported(o.result);
    if (stop_now_ != nullptr && stop_now_->requested() && totals.cut_short) {
        log_.flush();
        throw Interrupted(outcomes.size(), totals.abandoned_calls);
    }
}

void IndexUpdater::refresh(const std::vector<std::string>& roots,
                           const std::function<void(size_t done, std::optional<size_t> total)>& progress,
                           bool own_roots) {
    stop_now_ = stoppable() ? stop_ : nullptr;
    bring_up_to_date(roots, progress, own_roots);
}

void IndexUpdater::bring_up_to_date(const std::vector<std::string>& roots,
                                    const std::function<void(size_t done, std::optional<size_t> total)>& progress,
                                    bool own_roots) {
    // The lines are told once the run has stored everything; without them
    // nothing is kept, whatever the number of files.
    std::mutex lock;
    std::vector<FileResult> stored;
    index::IncrementalHooks hooks;
    hooks.excludes = excludes_;
    hooks.one_file_system = one_file_system_;
    hooks.progress = progress;
    hooks.own_files = own_files_;
    hooks.record_roots = own_roots;
    hooks.stop = stop_now_;
    hooks.kept = [this](const std::string& path, const std::string& reason, uint64_t kept) {
        log_.say(index::kept_text(path, reason, kept));
    };
    if (log_.json()) {
        hooks.stored = [&](const FileResult& result) {
            std::lock_guard guard(lock);
            stored.push_back(result);
        };
    }
    const index::IncrementalTotals totals =
        index::run_incremental(store_, registry_, choice_, backend_, identities_, roots, run_.jobs, prune_, hooks);
    if (totals.failure) throw index::IndexError(*totals.failure);
    for (const std::string& refused : totals.refused) log_.say(refused);
    for (const FileResult& result : stored) log_.imported(result, false);
    if (totals.stopped) {
        log_.flush();
        throw Interrupted(totals.stored, totals.run.abandoned_calls);
    }
    const size_t skipped = totals.run.skipped;
    log_.say("up to date: " + index::counts_text(totals) +
             (skipped != 0 ? "; " + std::to_string(skipped) + " skipped" : ""));
}

}  // namespace metahost::watch
