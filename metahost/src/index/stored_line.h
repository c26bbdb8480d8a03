// A stored import --json line read back into a result, for the readable
// listing of search.
#pragma once

#include <string>

#include "file_result.h"

namespace metahost::index {

// `path`: the exact bytes (the line holds them only as UTF-8 text).
FileResult result_from_line(const std::string& path, const std::string& line);

}  // namespace metahost::index
