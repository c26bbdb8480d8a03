// How the run looks at one file before its import: its type from --type, its
// name or its first bytes, the importers that may take it, and the size and
// time its result shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/path_walk.h"
#include "engine/runner.h"
#include "plugins/file_result.h"
#include "plugins/registry.h"
#include "typing/content_type.h"
#include "typing/importer_choice.h"

namespace metahost {

// The size and modification time of the file at `path`, links followed;
// none when it cannot be stat'ed.
std::optional<FileStat> stat_of(const std::string& path);

// Whether a file's type is looked up: not with --type or --importer.
bool typed_here(const WalkEntry& entry, const RunOptions& options);

// The first look at a file: its type from --type or its name (`by_name`, as
// looked up for it), or its first bytes read for a guess
// (`type.guess_pending`). False when the result is already final
// (unreadable). The file is opened here only when its bytes are needed for
// its type.
bool look_at(const WalkEntry& entry, std::optional<std::string> by_name, const RunOptions& options,
             FileResult& result, FileType& type);

// Once the type is known (none with --importer alone): the candidates. An
// importer reads the file itself (and a file it cannot read is told from a
// decline afterwards); when no importer serves the type, whether the file
// can be read is checked without opening it, unless it was opened already.
bool choose_importers(const Registry& registry, ImporterChoice& choice, const RunOptions& options, FileType& type,
                      FileResult& result, std::vector<size_t>& candidates);

// After the import, for the listing that shows them: the file's size and
// time as it was read, else as the walk found it; a file that neither the
// walk nor the host stat'ed (typed by its name, read by no importer or by
// the importer itself) gets a stat of its own.
void settle_stat(const WalkEntry& entry, const RunOptions& options, FileResult& result);

// After the import: a declined file that cannot be opened now, or is no
// longer a regular file, is unreadable.
void confirm_declined(FileResult& result);

}  // namespace metahost
