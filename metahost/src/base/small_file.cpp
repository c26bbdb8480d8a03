#include "base/small_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/full_io.h"
#include "base/regular_file.h"

namespace metahost {

namespace {

std::string too_large(size_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

}  // namespace

bool read_small_file(const std::string& path, size_t limit, std::string& text, std::string& reason) {
    const FileDescriptor file = open_regular_file(path, reason);
    struct stat st{};
    if (!file) return false;
    if (::fstat(file.get(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        reason = too_large(limit);
        return false;
    }
    // Read to the end, one byte past the bound at most: the file may have
    // grown since its size was taken (or, like files under /proc, report no
    // size). The buffer starts at the size the file reports, so a small file
    // does not cost a buffer of the bound's size, and grows to the bound only
    // when the file turns out longer.
    text.assign(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t done = 0;
    for (;;) {
        const ssize_t n = host::read_full(file.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            reason = std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
        if (done < text.size() || text.size() > limit) break;
        text.resize(limit + 1);
    }
    if (done > limit) {
        reason = too_large(limit);
        return false;
    }
    text.resize(done);
    return true;
}

}  // namespace metahost
