#include "notes_line_reader.h"

#include <unistd.h>

#include <cstring>

void NotesLineReader::fill() {
    if (begin_ > 0) {
        std::memmove(bytes_, bytes_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // One read, not retried: an interrupted read ends the file as a failed
    // one does, as it ends fgets.
    const size_t room = kCapacity - end_;
    const ssize_t n = ::read(fd_, bytes_ + end_, room);
    if (n <= 0) {
        state_ = n == 0 ? State::AtEnd : State::Failed;
        return;
    }
    end_ += static_cast<size_t>(n);
    read_ += static_cast<size_t>(n);
    if (size_ > 0 && read_ >= size_ && static_cast<size_t>(n) < room) state_ = State::AtEnd;
}

char* NotesLineReader::next(size_t size, size_t& length) {
    if (covering_) bytes_[begin_] = covered_;  // the last piece's terminator stood on the next byte
    covering_ = false;
    const size_t most = size - 1;
    size_t scanned = 0;  // bytes after begin_ known to hold no line feed
    for (;;) {
        const size_t available = end_ - begin_;
        const size_t window = available < most ? available : most;
        const char* from = bytes_ + begin_;
        const auto* feed = static_cast<const char*>(std::memchr(from + scanned, '\n', window - scanned));
        size_t take = window;
        if (feed != nullptr) {
            take = static_cast<size_t>(feed - from) + 1;
        } else if (window < most) {
            if (state_ == State::Reading) {
                scanned = window;
                fill();
                continue;
            }
            if (state_ == State::Failed || available == 0) return nullptr;
        }
        char* const piece = bytes_ + begin_;
        begin_ += take;
        covered_ = bytes_[begin_];
        covering_ = true;
        bytes_[begin_] = '\0';
        length = take;
        return piece;
    }
}
