// Moves what the write-ahead log holds into the database on a thread of its
// own, so that the writer's transactions do not wait for it. It takes the
// place of SQLite's automatic checkpoint on the write connection: after a
// commit that leaves `frames` or more in the log the thread is woken, and it
// copies while the writer goes on. SQLite starts the log over only at a
// transaction that begins when all of it is copied; so once the log holds
// several times `frames`, the writer waits before its next transaction for
// the copy of the little that is left, and the log stays bounded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store_sqlite/sqlite_handle.h"

namespace metahost::index {

class Checkpointer {
public:
    // `writer`: the store's write connection, whose commits are watched. It
    // needs a busy timeout: a pass that reads the log's header while a commit
    // rewrites it holds the log's write lock for a moment.
    Checkpointer(const std::string& file, Connection& writer, int frames = 1000);
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;
    // Stops the thread and gives the write connection SQLite's own checkpoint back.
    ~Checkpointer();

    // On the writer's thread, before it begins a transaction.
    void before_transaction();

private:
    static int after_commit(void* self, sqlite3* db, const char* name, int frames);
    void run();

    Connection& writer_;
    const int frames_;
    int logged_ = 0;  // frames in the log after the last commit (writer's thread only)
    std::unique_ptr<Connection> db_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    bool wanted_ = false;
    bool ending_ = false;
    // Commits so far; the commits the running pass saw at its start; the
    // commits whose pages the last pass to end had copied.
    uint64_t commits_ = 0, seen_ = 0, copied_ = 0;
    std::thread thread_;
};

}  // namespace metahost::index
