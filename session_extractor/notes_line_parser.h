// The notes line parser. It serves the notes importer alone: the module links
// it from the importer's core library and does not export it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Splits one line, as read, into its key (the bytes before the first colon)
// and its value (the bytes from the second byte after that colon, less one
// final line feed). Removes that line feed from `buff` in place unless the
// line is a comment. 0 when a key and a value were stored; -1 for a comment
// line (number sign as the first byte) or a line without a colon, and then
// `key` and `value` are left as they were.
int32_t parse_line(char* buff, char* key, size_t keysz, char* value, size_t valsz);

// The same split for a line whose length is known, without copies: the
// length of the key (the bytes before the first
// colon of the line's text, which ends at its first NUL byte), or kNoKey for
// a comment line or a line whose text has no colon. Looks at no byte past
// the colon.
inline constexpr size_t kNoKey = SIZE_MAX;
size_t line_key_length(const char* line, size_t length);

// The value of a line whose key (the bytes before the first colon of its
// text) is `key_length` bytes long, within the line: the bytes of its text
// from the second byte after the colon, less one final line feed. Looks at
// no byte past `length`.
std::string_view line_value(const char* line, size_t length, size_t key_length);
