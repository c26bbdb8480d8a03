// Test support: filling an inotify queue until the kernel drops events.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>

namespace testsupport {

// The events an inotify instance queues at most (fs.inotify.max_queued_events).
inline size_t inotify_queue_limit() {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    size_t limit = 16384;
    in >> limit;
    return limit;
}

// Writes to two new files in directory `dir` in turn (changes the kernel
// cannot merge into one event) until more than `limit` events are queued
// for a watch on `dir` that nobody reads meanwhile.
inline void overflow_inotify_queue(const std::string& dir, size_t limit) {
    const int one = ::open((dir + "/overflow-1").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int two = ::open((dir + "/overflow-2").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    bool written = one >= 0 && two >= 0;
    for (size_t i = 0; written && i <= limit / 2 + 1; ++i) {
        written = ::write(one, "1", 1) == 1 && ::write(two, "2", 1) == 1;
    }
    ::close(one);
    ::close(two);
    if (!written) throw std::runtime_error("cannot write the files that overflow the queue in " + dir);
}

}  // namespace testsupport
