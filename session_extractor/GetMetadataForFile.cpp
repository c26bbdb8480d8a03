// The session notes importer: reads a "key: value" notes file line by line
// and turns the keys "session", "brelk" and "keywords" into attributes.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "importer_frame.h"
#include "notes_line_parser.h"

namespace {

// Buffer sizes: converted path and content type, a line as read (so one read
// takes at most 1023 bytes), a key and a value.
constexpr size_t kTextSize = 1024;
constexpr size_t kKeySize = 32;

struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};

// The notes file open for reading, or null. Only a regular file is read: a
// FIFO would block the open (and the import) until someone writes to it,
// and a device may never end. Opening without waiting and then checking
// what was opened leaves no moment for the path to be swapped.
FILE* open_notes(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st{};
    FILE* fp = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "r") : nullptr;
    if (fp == nullptr) ::close(fd);
    return fp;
}

// Adds the known keys of the notes file at `path` to `attributes`, the first
// line of each key winning, then dumps the dictionary. 0 once the file was
// read to its end (or to a read error), -1 when it cannot be opened.
int32_t get_debug_info(const char* path, HostObject* attributes) {
    std::unique_ptr<FILE, FileCloser> fp(open_notes(path));
    if (fp == nullptr) return -1;

    char buff[kTextSize];
    char key[kKeySize];
    char value[kTextSize];
    while (std::fgets(buff, static_cast<int>(sizeof buff), fp.get()) != nullptr) {
        if (parse_line(buff, key, sizeof key, value, sizeof value) != 0) continue;

        // Every keyed line gets its string, known key or not; a value that is
        // not UTF-8 skips this line alone.
        HostObject* strvalue = host_string_from_utf8(value);
        if (strvalue == nullptr) continue;

        if (strcasecmp(key, "session") == 0) {
            host_dict_add(attributes, host_string_constant("com_zorvo_dbgSessionName"), strvalue);
        } else if (strcasecmp(key, "brelk") == 0) {
            host_dict_add(attributes, host_string_constant("com_zorvo_dbgBrelkNumber"), strvalue);
        } else if (strcasecmp(key, "keywords") == 0) {
            // The whole value is the one keyword; it is not split.
            HostObject* keywords = host_array_new(1);
            host_array_append(keywords, strvalue);
            host_dict_add(attributes, host_attr_keywords, keywords);
            host_release(keywords);
        }
        host_release(strvalue);
    }

    fp.reset();  // closed before the dump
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
