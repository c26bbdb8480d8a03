// What the fuzz targets share: a failed check that aborts with a message, the
// one raised error that counts as an expected outcome, a snapshot of the host's
// live objects, an in-memory file that the importers read by path, and an
// importer instance made through the frame linked into the target.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_error.h"
#include "host/host_services.h"
#include "importer_frame.h"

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

// Live host objects of every kind and the open release scopes, taken when made;
// check() aborts unless all are back where they were.
class LiveObjects {
public:
    LiveObjects() : depth_(host_release_scope_depth()) {
        for (int k = 0; k < HostKindCount; ++k) start_[static_cast<size_t>(k)] = host_live_count(static_cast<HostKind>(k));
    }
    void check() const {
        for (int k = 0; k < HostKindCount; ++k) {
            if (host_live_count(static_cast<HostKind>(k)) != start_[static_cast<size_t>(k)]) {
                std::fprintf(stderr, "live objects of kind %d changed: %lld -> %lld\n", k,
                             static_cast<long long>(start_[static_cast<size_t>(k)]),
                             static_cast<long long>(host_live_count(static_cast<HostKind>(k))));
                std::abort();
            }
        }
        FUZZ_CHECK(host_release_scope_depth() == depth_);
    }

private:
    std::array<int64_t, HostKindCount> start_{};
    size_t depth_;
};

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

// One importer instance from the frame linked into the target, obtained as a
// host obtains it; both references are released at the end.
class Importer {
public:
    Importer() : instance_(MetadataImporterPluginFactory(nullptr, host_uuid_constant(ImporterTypeID))) {
        FUZZ_CHECK(instance_ != nullptr);
        FUZZ_CHECK(table()->QueryInterface(instance_, ImporterInterfaceID, &iface_) == S_OK);
    }
    Importer(const Importer&) = delete;
    Importer& operator=(const Importer&) = delete;
    ~Importer() {
        table()->Release(iface_);
        table()->Release(instance_);
    }

    // The ImportFile slot; a raised error passes out of it.
    Boolean import(HostObject* attributes, HostObject* contentType, HostObject* path) const {
        return table()->ImportFile(iface_, attributes, contentType, path);
    }

private:
    const ImporterInterfaceTable* table() const { return *static_cast<const ImporterInterfaceTable* const*>(instance_); }

    void* instance_;
    void* iface_ = nullptr;
};

// The bytes of a host string.
inline std::string text_of(const HostObject* string) {
    size_t length = 0;
    const char* bytes = host_string_bytes(string, &length);
    return std::string(bytes, length);
}

}  // namespace fuzzsupport
