// Stored import --json lines: read back into a result (for the readable
// listings), and brought to this version's keys when an older metahost
// wrote them.
#pragma once

#include <string>

#include "file_result.h"

namespace metahost::index {

// `path`: the exact bytes (the line holds them only as UTF-8 text).
FileResult result_from_line(const std::string& path, const std::string& line);

// Where the line's keys after its path keys begin (at the ',' or '}' that
// follows them); npos when the line does not start as a result line does.
size_t after_path_keys(const std::string& line);

// The line with its size and mtime keys: as it is when it has them; lines
// stored before the lines had them get them after their path keys, from the
// stamp the index kept (`stat`), so that every line has the same keys in the
// same order.
std::string line_with_stat(std::string line, const FileStat& stat);

}  // namespace metahost::index
