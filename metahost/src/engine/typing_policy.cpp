#include "engine/typing_policy.h"

#include <sys/stat.h>

#include "typing/sniffer.h"

namespace metahost {

namespace {

bool unreadable(FileResult& result, std::string detail) {
    result.status = Status::Unreadable;
    result.detail = std::move(detail);
    return false;
}

std::optional<FileStat> file_stat_of(const std::optional<EntryStat>& st) {
    if (!st) return std::nullopt;
    return FileStat{st->size, st->mtime_ns};
}

}  // namespace

std::optional<FileStat> stat_of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_stat_of(st);
}

bool typed_here(const WalkEntry& entry, const RunOptions& options) {
    return entry.file && !options.forced_type && !options.forced_importer;
}

bool look_at(const WalkEntry& entry, std::optional<std::string> by_name, const RunOptions& options,
             FileResult& result, FileType& type) {
    result.path = entry.path;
    if (!entry.file) return unreadable(result, entry.detail);
    if (typed_here(entry, options)) type = look_at_file(entry.path, std::move(by_name));
    // What is known of the file's size and time so far: from the descriptor
    // opened for its type, else from the walk. An import that reads the file
    // replaces it with what the descriptor it read showed.
    result.stat = type.opened ? type.stat : file_stat_of(entry.stat);
    if (!type.problem.empty()) return unreadable(result, std::move(type.problem));
    return true;
}

void settle_stat(const WalkEntry& entry, const RunOptions& options, FileResult& result) {
    if (!options.stat_files) {
        result.stat.reset();
    } else if (!result.stat && entry.file) {
        result.stat = stat_of(entry.path);
    }
}

bool choose_importers(const Registry& registry, ImporterChoice& choice, const RunOptions& options, FileType& type,
                      FileResult& result, std::vector<size_t>& candidates) {
    std::optional<std::string> known = options.forced_type;
    if (!known && !options.forced_importer) known = std::move(type.content_type);
    if (options.forced_importer) {
        const auto& importer = registry.importers.at(*options.forced_importer);
        result.content_type = known.value_or(importer.content_types.front());
        candidates = {*options.forced_importer};
        return true;
    }
    result.content_type = std::move(known);
    candidates = choice.candidates(*result.content_type);
    if (candidates.empty()) {
        if (std::string problem = type.opened ? "" : access_problem(result.path); !problem.empty()) {
            return unreadable(result, std::move(problem));
        }
        result.status = Status::Unsupported;
        return false;
    }
    return true;
}

void confirm_declined(FileResult& result) {
    if (result.status != Status::Declined) return;
    // The importer may have declined a file it could not open: one that was
    // swapped for a FIFO or made unreadable since the walk.
    Sniff now = sniff_file(result.path, false);
    if (now.readable) return;
    result.status = Status::Unreadable;
    result.detail = std::move(now.detail);
}

}  // namespace metahost
