// What the index keeps of an outcome beside the file's path, and the
// import --json line made of the two. The stored fields are the line's keys
// after its path keys, as a JSON object of their own ({"size":...,"mtime":
// ...,"content_type":...}): a file that moves keeps them as they are, and
// its line is its new path's keys followed by them. Lines an older index
// stored are turned into fields when the index is upgraded (or read).
#pragma once

#include <string>
#include <string_view>

#include "plugins/file_result.h"

namespace metahost::index {

// The fields stored for an outcome; `stat`: the stamp's size and mtime.
std::string stored_fields(const FileResult& result, const FileStat& stat);

// The import --json line (without the line feed) of the file at `path`
// with the stored `fields`, appended to `out`; a `source` given is a key
// after the path keys. A line kept whole is given as it is.
void append_stored_line(const std::string& path, std::string_view fields, std::string& out,
                        const std::string& source = {});
std::string stored_line(const std::string& path, std::string_view fields);

// The stored fields read back into a result (for the readable listings).
// `path`: the exact bytes.
FileResult result_from_fields(const std::string& path, std::string_view fields);

// The fields of a line an older index stored: its keys after the path keys,
// with the size and mtime of `stat` (the stamp the index kept) when the line
// is from before lines had them. A line that does not start as a result
// line does is kept whole, and given back as it is.
std::string fields_of_line(const std::string& line, const FileStat& stat);

// Whether stored fields read as an outcome (for the index's check).
bool sound_fields(std::string_view fields);

}  // namespace metahost::index
