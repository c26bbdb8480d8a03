/*
 * Takes the turn in two steps, a try that does not wait and then a blocking one, so that the
 * current holders can be named in between, once for each WriteTurn.
 */
#include "store_sqlite/write_turn.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/full_io.h"
#include "index/index_store.h"
#include "store_sqlite/writer_record.h"

namespace metahost::index {

void WriteTurn::take() {
    int how = LOCK_EX | LOCK_NB;
    while (::flock(fd_, how) != 0) {
        // Runs at most once per take(), as `how` is LOCK_EX afterwards. EINTR passes both tests
        // and repeats the same call.
        if (errno == EWOULDBLOCK && how != LOCK_EX) {
            say_who_holds_it();
            how = LOCK_EX;  // now waits for it
        } else if (errno != EINTR) {
            throw IndexError(file_ + ": cannot lock the index for writing: " + std::strerror(errno));
        }
    }
}

void WriteTurn::give_back() { ::flock(fd_, LOCK_UN); }

void WriteTurn::say_who_holds_it() {
    if (said_) return;
    said_ = true;
    std::vector<RunningWriter> others;
    // An unreadable record costs just the names: `others` stays empty and the message says
    // "another program".
    try {
        others = running_writers(file_);
    } catch (const IndexError&) {
    }
    std::erase_if(others, [](const RunningWriter& w) { return w.pid == ::getpid(); });
    const std::string who = others.empty() ? "another program" : describe_writers(others);
    const std::string line = "metahost: " + file_ + ": waiting for " + who + ", which is writing this index\n";
    host::write_full(STDERR_FILENO, line.data(), line.size());
}

}  // namespace metahost::index
