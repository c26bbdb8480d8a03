// Large files as read-only mappings of the page cache: no copy and no fresh
// pages, whatever the file's size.
//
// A file that shrinks while it is mapped would make a read of its lost end
// raise SIGBUS. The host catches that signal for its own mappings only: the
// pages from the fault to the mapping's end are replaced by zero pages, the
// read goes on, and the mapping is marked as having shrunk, which its owner
// learns when it unmaps it. A SIGBUS anywhere else goes to the handler that
// was there before, or kills the process as it would have.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::detail {

struct FileMapping {
    uint8_t* bytes = nullptr;  // null: the file could not be mapped (read it instead)
    size_t length = 0;
    int slot = -1;  // its entry among the guarded mappings
};

// Maps the first `length` bytes (more than 0) of the regular file open as `fd`.
FileMapping map_file(int fd, size_t length);

// Unmaps; true when the file shrank while it was mapped, so that some of the
// bytes read were zeros in place of the file's.
bool unmap_file(FileMapping& mapping);

}  // namespace host::detail
