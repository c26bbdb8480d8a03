// Writers of one index take turns a transaction at a time: each write
// transaction holds a flock on the index file from its start to its commit,
// so a running watch and an index or forget run beside it interleave their
// short transactions instead of one locking the others out for its whole
// life. A writer that has to wait says once, on standard error, which
// writers it waits for (from the index's record of its writers).
#pragma once

#include <string>

namespace metahost::index {

class WriteTurn {
public:
    // `fd`: an open descriptor of the index file, kept open by the caller
    // for as long as this lives (closing one would drop SQLite's locks).
    WriteTurn(std::string file, int fd) : file_(std::move(file)), fd_(fd) {}
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

    // Waits for the turn, however long another writer's transaction takes.
    // Throws IndexError when the lock cannot be taken at all.
    void take();
    void give_back();

private:
    void say_who_holds_it();

    std::string file_;
    int fd_;
    bool said_ = false;
};

// Holds the turn for a scope.
class TurnHeld {
public:
    explicit TurnHeld(WriteTurn& turn) : turn_(turn) { turn_.take(); }
    TurnHeld(const TurnHeld&) = delete;
    TurnHeld& operator=(const TurnHeld&) = delete;
    ~TurnHeld() { turn_.give_back(); }

private:
    WriteTurn& turn_;
};

}  // namespace metahost::index
