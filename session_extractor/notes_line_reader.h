// Reads a notes file line by line straight from its descriptor, in the same
// pieces as fgets into a buffer of the same size, but without a stdio
// stream: nothing to allocate, no further calls to size a buffer or to fetch
// the descriptor's flags, and no copy: a piece is handed out where it was
// read.
#pragma once

#include <cstddef>

class NotesLineReader {
public:
    // `size` is the file's size when it was opened: once that much is read
    // and a read gives less than it was asked for, the file is at its end,
    // with no further read to find it empty. A file that reports no size
    // (as files under /proc do) is read until a read gives nothing.
    NotesLineReader(int fd, size_t size) : fd_(fd), size_(size) {}
    NotesLineReader(const NotesLineReader&) = delete;
    NotesLineReader& operator=(const NotesLineReader&) = delete;

    // The next piece, terminated, where the caller may change it until the
    // next call: the bytes up to and with the next line feed, at most
    // size - 1 of them (`size` is at least 2, at most 1024). Null at the end
    // of the file and once a read fails; the piece that a failed read cuts
    // short is dropped, as fgets drops it. `length` is set to the piece's
    // bytes (NUL bytes read from the file among them).
    char* next(size_t size, size_t& length);

private:
    enum class State { Reading, AtEnd, Failed };

    // Reads more bytes behind those not yet taken, or notes the end or the
    // failure, after which nothing more is read.
    void fill();

    static constexpr size_t kCapacity = 16384;
    int fd_;
    size_t size_;
    size_t read_ = 0;  // bytes read so far
    State state_ = State::Reading;
    size_t begin_ = 0;  // the first byte not yet taken
    size_t end_ = 0;    // one past the last byte read
    // The byte that the terminator of the piece handed out last stands on.
    char covered_ = '\0';
    bool covering_ = false;
    char bytes_[kCapacity + 1];  // one more for the terminator of a piece that ends the bytes read
};
