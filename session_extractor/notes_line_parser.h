// The notes line parser, which serves only GetMetadataForFile.cpp. The unit
// keeps it internal; a test build of the unit defines
// SESSION_NOTES_TEST_ACCESS to give it external linkage, so that the parser
// test can call it directly. The plug-in module never does.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef SESSION_NOTES_TEST_ACCESS
#define SESSION_NOTES_INTERNAL
#else
#define SESSION_NOTES_INTERNAL static
#endif

// Splits one line, as read, into its key (the bytes before the first colon)
// and its value (the bytes from the second byte after that colon, less one
// final line feed). Removes that line feed from `buff` in place unless the
// line is a comment. 0 when a key and a value were stored; -1 for a comment
// line (number sign as the first byte) or a line without a colon, and then
// `key` and `value` are left as they were.
SESSION_NOTES_INTERNAL int32_t parse_line(char* buff, char* key, size_t keysz, char* value, size_t valsz);
