// A file's content type from the desktop MIME database (GIO): from its name
// when the name alone settles it, otherwise from its name and first bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/file_result.h"

namespace metahost {

// GIO's type for a name whose glob patterns give exactly one type; empty when
// the name gives none or several. GIO answers such a name the same way
// whatever the file's bytes, so the file need not be opened.
std::optional<std::string> content_type_from_name(const std::string& path);

// The same for several names, one after another under one lock of
// metahost's own. GIO takes its process-wide lock several times for each
// name, so threads that look up one name at a time queue on it, a sleep and
// a wake-up per name; this way they queue once for a batch.
std::vector<std::optional<std::string>> content_types_from_names(const std::vector<const std::string*>& paths);

// GIO reads at most this much of a file to guess its type.
inline constexpr size_t kSniffBytes = 4096;

struct Sniff {
    bool readable = false;
    std::string detail;  // why not readable
    std::string head;    // its first bytes, when asked for
    std::optional<FileStat> stat;  // what the open file's fstat told
};

// Opens `path` (never waiting on a FIFO or device), checks that it is a
// regular file and, when `read_head`, reads its first bytes.
Sniff sniff_file(const std::string& path, bool read_head);

// Why the regular file at `path` cannot be opened for reading, checked
// without opening it; empty when it can.
std::string access_problem(const std::string& path);

struct FileType {
    std::string content_type;  // when `problem` is empty and no guess is pending
    std::string problem;       // why the file could not be read for its type
    bool opened = false;       // its first bytes were read for its type
    bool guess_pending = false;  // opened, and the type is still to be guessed from `head`
    std::string head;
    std::optional<FileStat> stat;  // when opened: its size and modification time
};

// A file's type from its name when that settles it; otherwise the file is
// opened and its first bytes are kept for a guess (guess_pending), which
// may be made elsewhere (see sniffer.h).
FileType look_at_file(const std::string& path);
// The same once the name's type is known (`by_name`: empty when the name
// leaves it open).
FileType look_at_file(const std::string& path, std::optional<std::string> by_name);

// The content type of the regular file at `path`: from its name alone when
// that settles it (the file is then not opened), otherwise from its name and
// first bytes. The same type GIO gives the file from its name and bytes.
FileType detect_content_type(const std::string& path);

// GIO's guess from a name and leading bytes.
std::string guess_content_type(const std::string& path, std::string_view head);

}  // namespace metahost
