// A file's content type from the desktop MIME database (GIO): from its name
// when the name alone settles it, otherwise from its name and first bytes.
#pragma once

#include <optional>
#include <string>

namespace metahost {

// GIO's type for a name whose glob patterns give exactly one type; empty when
// the name gives none or several. GIO answers such a name the same way
// whatever the file's bytes, so the file need not be opened.
std::optional<std::string> content_type_from_name(const std::string& path);

struct Sniff {
    bool readable = false;
    std::string detail;        // why not readable
    std::string content_type;  // when readable and asked for
};

// Opens `path` (never waiting on a FIFO or device), checks that it is a
// regular file, reads its first bytes and, when `guess`, asks GIO for its
// content type from the name and those bytes.
Sniff sniff_file(const std::string& path, bool guess);

// Why the regular file at `path` cannot be opened for reading, checked
// without opening it; empty when it can.
std::string access_problem(const std::string& path);

struct FileType {
    std::string content_type;  // when `problem` is empty
    std::string problem;       // why the file could not be read for its type
    bool opened = false;       // its first bytes were read for its type
};

// The content type of the regular file at `path`: from its name alone when
// that settles it (the file is then not opened), otherwise from its name and
// first bytes. The same type GIO gives the file from its name and bytes.
FileType detect_content_type(const std::string& path);

// GIO's guess from a name and leading bytes.
std::string guess_content_type(const std::string& path, const unsigned char* data, size_t size);

}  // namespace metahost
