// The log checkpointed beside the writer: however many transactions commit
// one after the other, the write-ahead log stays bounded, and nothing
// committed is lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store_sqlite/checkpointer.h"
#include "store_sqlite/sqlite_handle.h"
#include "store_sqlite/store_connections.h"
#include "support/temp_dir.h"

namespace metahost::index {
namespace {

namespace fs = std::filesystem;

TEST(Checkpointer, TheLogStaysBoundedWhileTransactionsFollowEachOther) {
    const testsupport::ScratchDir scratch("metahost-checkpoint");
    const std::string file = (scratch.path() / "log.db").string();
    Connection writer(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    // As the store's write connection: a pass that reads the log's header
    // while a commit rewrites it holds the log's write lock for a moment, and
    // a BEGIN IMMEDIATE then waits instead of failing.
    sqlite3_busy_timeout(writer.get(), kBusyMs);
    writer.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA page_size = 4096;"
                "CREATE TABLE t(id INTEGER PRIMARY KEY, text TEXT)");
    constexpr int kFrames = 20;
    constexpr int kTransactions = 300;
    uintmax_t largest = 0;
    {
        Checkpointer checkpointer(file, writer, kFrames);
        Statement insert(writer, "INSERT INTO t(text) VALUES(?1)");
        const std::string text(3000, 'x');  // about a page a row
        for (int t = 0; t < kTransactions; ++t) {
            checkpointer.before_transaction();
            writer.exec("BEGIN IMMEDIATE");
            for (int row = 0; row < 8; ++row) insert.bind_text(1, text).run();
            writer.exec("COMMIT");
            largest = std::max(largest, fs::file_size(file + "-wal"));
        }
    }
    // Without checkpoints the log would hold every page written: some 2,400.
    // Here it holds what piles up while one pass copies: several times the
    // threshold, a transaction's pages and the header at most.
    EXPECT_LT(largest, uintmax_t{16 * kFrames + 32} * (4096 + 24) + 32);
    Statement count(writer, "SELECT count(*) FROM t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int(0), 8 * kTransactions);
}

}  // namespace
}  // namespace metahost::index
