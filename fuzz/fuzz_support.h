// What the fuzz targets share: a failed check that aborts with a message, the
// one raised error that counts as an expected outcome, the live-object check,
// and an in-memory file that the importers read by path. Importer instances,
// live-object snapshots and host strings come from the tests' support helpers.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_error.h"
#include "host/host_services.h"
#include "importer_frame.h"
#include "support/host_text.h"
#include "support/importer.h"
#include "support/live_objects.h"

namespace fuzzsupport {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzzsupport::fail(__FILE__, __LINE__, #condition))

// A raised error is only acceptable as the ILBM read error; any other aborts.
inline void expect_read_error(const host::HostError& e) {
    if (e.name() != "BadIFFFileException" || e.reason() != "Can't read IFF file") {
        std::fprintf(stderr, "unexpected raised error: %s\n", e.what());
        std::abort();
    }
}

// Aborts unless the host's live objects and open scopes are back where `live` found them.
inline void expect_unchanged(const testsupport::LiveObjects& live) {
    const std::string changes = live.changes();
    if (!changes.empty()) {
        std::fprintf(stderr, "live host objects changed: %s\n", changes.c_str());
        std::abort();
    }
}

// A file in memory, reached through /proc/self/fd, rewritten for every input.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0) fail(__FILE__, __LINE__, "memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { ::close(fd_); }

    void write(const uint8_t* data, size_t size) const {
        FUZZ_CHECK(ftruncate(fd_, 0) == 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            FUZZ_CHECK(n > 0);
            done += static_cast<size_t>(n);
        }
    }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

}  // namespace fuzzsupport
