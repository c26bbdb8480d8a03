// The session notes importer: reads a "key: value" notes file line by line
// and turns the keys "session", "brelk" and "keywords" into attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "importer_frame.h"
#include "notes_line_parser.h"
#include "notes_line_reader.h"

namespace {

// Buffer sizes: converted path and content type, and a line as read (so one
// piece holds at most 1023 bytes).
constexpr size_t kTextSize = 1024;

// The notes file open for reading, or -1, and its size. Only a regular file
// is read: a FIFO would block the open (and the import) until someone
// writes to it, and a device may never end. Opening without waiting and
// then checking what was opened leaves no moment for the path to be swapped.
int open_notes(const char* path, size_t& size) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size = static_cast<size_t>(st.st_size);
        return fd;
    }
    ::close(fd);
    return -1;
}

struct Descriptor {
    int fd;
    ~Descriptor() { close_now(); }
    void close_now() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

constexpr bool lowercase_letters(std::string_view text) {
    for (const char c : text) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

struct KnownKey {
    std::string_view key;   // as the notes write it, letter case aside
    const char* attribute;  // the attribute it names; null: the host's keywords list
};

constexpr std::array<KnownKey, 3> kKnownKeys = {{
    {"session", "com_zorvo_dbgSessionName"},
    {"brelk", "com_zorvo_dbgBrelkNumber"},
    {"keywords", nullptr},
}};
static_assert(lowercase_letters(kKnownKeys[0].key) && lowercase_letters(kKnownKeys[1].key) &&
              lowercase_letters(kKnownKeys[2].key));

// Whether the line's key is `known`, letter case ignored as strcasecmp
// ignores it in the C locale: whether the line starts with it and a colon.
// A known key is lowercase letters alone, so it holds no colon and no NUL
// and no comment starts with it: the colon behind it is the first of the
// line's text. A byte matches a lowercase letter exactly when, with the
// lowercase bit set, it is that letter.
bool has_key(const char* line, size_t length, std::string_view known) {
    if (length <= known.size() || line[known.size()] != ':') return false;
    for (size_t i = 0; i < known.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) | 0x20) != static_cast<unsigned char>(known[i])) return false;
    }
    return true;
}

// The known key that is the line's key, or kKnownKeys.size() for any other
// line. No line is looked at past a known key's length and colon.
size_t known_key_of(const char* line, size_t length) {
    // Unrolled, each key's length and letters are constants of the code.
#pragma GCC unroll 3
    for (size_t k = 0; k < kKnownKeys.size(); ++k) {
        if (has_key(line, length, kKnownKeys[k].key)) return k;
    }
    return kKnownKeys.size();
}

// Adds a known key's value to `attributes` unless its attribute is there.
void add_value(HostObject* attributes, const KnownKey& known, HostObject* value) {
    if (known.attribute != nullptr) {
        host_dict_add(attributes, host_string_constant(known.attribute), value);
        return;
    }
    // The whole value is the one keyword; it is not split.
    HostObject* keywords = host_array_new(1);
    host_array_append(keywords, value);
    host_dict_add(attributes, host_attr_keywords, keywords);
    host_release(keywords);
}

// Adds the known keys of the notes file at `path` to `attributes`, the first
// line of each key winning, then dumps the dictionary. 0 once the file was
// read to its end (or to a read error), -1 when it cannot be opened.
int32_t get_debug_info(const char* path, HostObject* attributes) {
    size_t size = 0;
    Descriptor file{open_notes(path, size)};
    if (file.fd < 0) return -1;

    NotesLineReader lines(file.fd, size);
    // A key once added: a later line of it would add nothing (an attribute
    // that is there stays), so it is not looked at further.
    std::array<bool, kKnownKeys.size()> added{};
    size_t length = 0;
    while (char* line = lines.next(kTextSize, length)) {
        // The key is matched where it was read; only a known key's value is
        // looked for, and it is terminated in place (the piece's terminator
        // is the reader's, so the value's end is within the piece).
        const size_t k = known_key_of(line, length);
        if (k == kKnownKeys.size() || added[k]) continue;  // comments, other keys and lines without one are ignored
        const std::string_view found = line_value(line, length, kKnownKeys[k].key.size());
        char* const value = line + (found.data() - line);
        value[found.size()] = '\0';

        // A value that is not UTF-8 skips this line alone.
        HostObject* strvalue = host_string_from_utf8(value);
        if (strvalue == nullptr) continue;
        add_value(attributes, kKnownKeys[k], strvalue);
        host_release(strvalue);
        added[k] = true;
    }

    file.close_now();  // closed before the dump
    host_dump(attributes);
    return 0;
}

}  // namespace

Boolean GetMetadataForFile(void*, HostObject* attributes, HostObject* contentTypeUTI, HostObject* pathToFile) {
    int32_t ret = 1;
    char path[kTextSize];
    char uti[kTextSize];

    // The identifier is converted only to prove it converts; it is not used.
    if (!host_string_to_utf8(pathToFile, path, sizeof path) || !host_string_to_utf8(contentTypeUTI, uti, sizeof uti)) {
        std::printf("failed to convert path or uti to a c-string.\n");
        return 0;
    }

    if (get_debug_info(path, attributes) != 0) ret = 0;
    return static_cast<Boolean>(ret & 0xFF);
}
