// How results are written: a readable listing, or one JSON object per line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plugins/file_result.h"

namespace metahost {

// Sets `object[key]` to a text; one that is not UTF-8 is written with
// U+FFFD for each invalid byte and gets a companion KEY_bytes holding its
// exact bytes in hexadecimal.
void put_text(nlohmann::ordered_json& object, const std::string& key, const std::string& bytes);

// The JSON line of one result, without the line feed. Keys, in this order:
// path, size and mtime (when the file was looked at: bytes, and ISO 8601 in
// UTC with nanoseconds), content_type, importer, status, error, "detail"
// when there is one, attributes. The path, the error's name and reason and the detail get a "_bytes"
// companion when they are not UTF-8; attributes with a key or text that is
// not UTF-8 are given exactly in "attributes_bytes".
std::string json_line(const FileResult& result);
// The same line appended to `out`.
void append_json_line(const FileResult& result, std::string& out);
// The line's size and mtime keys, each after its comma, appended to `out`.
void append_file_stat(const FileStat& stat, std::string& out);
// The line's keys after its path keys, as a JSON object of their own, with
// `stat` as the size and mtime: {"size":...,"mtime":...,"content_type":...}.
// The line is its path keys followed by these.
std::string json_line_fields(const FileResult& result, const FileStat& stat);
// The line's opening brace and path keys ("path", and "path_bytes" when the
// path is not UTF-8), appended to `out`.
void append_path_keys(const std::string& path, std::string& out);
// A text key after its comma (and NAME_bytes when the text is not UTF-8, as
// for the path), appended to `out`.
void append_text_key(std::string_view name, const std::string& bytes, std::string& out);

// The readable block of one result: the path, then indented lines for the
// content type, importer, outcome and each attribute. Bytes that are not
// printable UTF-8 are shown as \xNN. The long form leaves out what the
// result lacks (no "importer: -") and adds the size and mtime.
std::string text_block(const FileResult& result, bool long_form = false, bool with_attributes = true);
// The block's lines of the attributes, one each, appended to `out`.
void append_attribute_lines(const FileResult& result, std::string& out);

// Bytes as text safe for a terminal: invalid UTF-8 and control bytes as \xNN.
std::string printable(const std::string& bytes);

bool is_utf8(const std::string& bytes);
// One line of JSON; texts that are not UTF-8 get U+FFFD for each invalid byte.
std::string json_text(const nlohmann::ordered_json& j);
// Bytes in lowercase hexadecimal, two digits each.
std::string hex(const std::string& bytes);

}  // namespace metahost
