/*
 * Turns failures of the system calls on the index file into IndexErrors that name it, first by a
 * look that opens nothing, then by a descriptor held for the object's life.
 */
#include "store_sqlite/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "index/index_store.h"

namespace metahost::index {

void require_index_file(const std::string& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) throw IndexError("no index at " + file + " ('metahost index' makes one)");
        throw IndexError(file + ": cannot open the index: " + std::strerror(errno));
    }
    // Only a regular file is judged by its size; a directory or device passes here.
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        throw IndexError(file + ": not a metahost index (an empty file); not touched");
    }
}

IndexFile::IndexFile(const std::string& file, bool create) {
    fd_ = ::open(file.c_str(), O_RDWR | (create ? O_CREAT : 0) | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        // Building the message may change errno, so it is saved first.
        const int error = errno;
        if (error == EACCES || error == EROFS || error == EPERM) {
            throw IndexError(file + ": the database is read-only (cannot write the index: " + std::strerror(error) +
                             ")");
        }
        throw IndexError(file + ": cannot open the index: " + std::strerror(error));
    }
}

IndexFile::~IndexFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace metahost::index
