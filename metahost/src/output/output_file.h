// The file named by -o: opened before standard output is taken over (so
// /dev/stdout means the real one), refused when it is one of the inputs (it
// would be emptied before it is read), and emptied only once accepted.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/path_walk.h"

namespace metahost {

// The stream on `path`, or null with the message in `error`.
FILE* open_output_file(const std::string& path, const std::vector<std::string>& inputs, std::string& error);

// The same for a file that is appended to, never emptied (--plugin-output).
FILE* open_append_file(const std::string& path, const std::vector<std::string>& inputs, std::string& error);

// The file behind `stream` when it is a regular file: the walk leaves it out.
std::optional<FileId> regular_file_of(FILE* stream);

}  // namespace metahost
