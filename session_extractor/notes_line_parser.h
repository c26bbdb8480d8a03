// The notes line parser. It serves the notes importer alone: the module links
// it from the importer's core library and does not export it.
#pragma once

#include <cstddef>
#include <cstdint>

// Splits one line, as read, into its key (the bytes before the first colon)
// and its value (the bytes from the second byte after that colon, less one
// final line feed). Removes that line feed from `buff` in place unless the
// line is a comment. 0 when a key and a value were stored; -1 for a comment
// line (number sign as the first byte) or a line without a colon, and then
// `key` and `value` are left as they were.
int32_t parse_line(char* buff, char* key, size_t keysz, char* value, size_t valsz);
