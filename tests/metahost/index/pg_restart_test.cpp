// The server of a shared index restarts, or stops for good, while an index
// run has two batches in flight. The run holds on: it connects again (said
// once), writes both batches again and stores every file once; a server that
// stays away ends the run with status 1 after the retries, and so does a
// batch the server refuses. Each test has a cluster of its own, since it
// stops it.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <thread>

#include "e2e/run_metahost.h"
#include "index/query.h"
#include "store_postgresql/pg_store.h"
#include "support/pg_cluster.h"

namespace e2e {
namespace {

using metahost::index::Access;
using metahost::index::open_postgresql_store;
using metahost::index::parse_query;

constexpr int kFiles = 6000;  // two batches of the run's writer
constexpr const char* kSaidOnce = "the connection to the server was lost; connecting again and writing the batch again";

// A session that holds a table's SHARE lock: writes to it wait, reads go on.
class HeldLock {
public:
    HeldLock(const testsupport::PgDatabase& db, const std::string& table)
        : conn_(PQconnectdb(("host=" + db.cluster().dir + " port=" + db.cluster().port + " user=" +
                             db.cluster().user + " dbname=" + db.name())
                                .c_str())) {
        PQclear(PQexec(conn_, ("BEGIN; LOCK TABLE " + table + " IN SHARE MODE").c_str()));
    }
    ~HeldLock() { PQfinish(conn_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    PGconn* conn_;
};

class ServerRestart : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        if (!testsupport::pg_cluster()) GTEST_SKIP() << "no PostgreSQL cluster (run through ctest)";
        ASSERT_EQ(cluster("start"), 0);
        const auto own = testsupport::pg_cluster_of(state_.string());
        ASSERT_TRUE(own);
        db_.emplace(*own);
        open_postgresql_store(db_->location(), Access::Create, "here");  // the tables, for the lock
        for (int i = 0; i < kFiles; ++i) write("d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt", "x\n");
    }
    void TearDown() override {
        db_.reset();
        cluster("stop");
    }

    int cluster(const std::string& action) const {
        return std::system((std::string(PG_CLUSTER_SH) + " " + action + " " + state_.string()).c_str());
    }

    std::vector<std::string> index_args(const std::string& location) const {
        return {"index", "--db", location, "--source", "here", "--in-process", "--plugins", kTestPlugins, "-q",
                dir_.string()};
    }

    // An index run whose two batches wait on the words table's lock, once they wait.
    std::unique_ptr<Running> run_waiting_on_words() {
        lock_.emplace(*db_, "words");
        auto run = std::make_unique<Running>(index_args(db_->location()), base_ / "stdout");
        // However loaded the machine, the batch comes within minutes; a run
        // that failed before it is told by its standard error.
        for (int polls = 0; polls < 6000; ++polls) {
            if (db_->run("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                         "query LIKE 'COPY words%'") == "2") {
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the run's batches never waited: " << ended(*run).err;
        return nullptr;
    }

    // How the run ended (waited for as long as the test may take).
    static Ran ended(Running& run) {
        Ran r;
        r.status = run.signal_and_wait(0, 300);
        r.err = run.rest_of_err();
        return r;
    }

    fs::path state_ = base_ / "cluster.state";
    std::optional<testsupport::PgDatabase> db_;
    std::optional<HeldLock> lock_;
};

TEST_F(ServerRestart, TheRunConnectsAgainAndStoresEveryFileOnce) {
    auto running = run_waiting_on_words();
    ASSERT_TRUE(running);
    ASSERT_EQ(cluster("restart"), 0);
    const Ran r = ended(*running);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.count_in_err(kSaidOnce), 1u) << r.err;
    const auto stored = open_postgresql_store(db_->location(), Access::ReadOnly, "here");
    EXPECT_EQ(stored->count(parse_query("")), static_cast<uint64_t>(kFiles));
    EXPECT_EQ(stored->check().problems, std::vector<std::string>{});
    // The batch written again left no second copy of a value or a word:
    // as many as a run that nothing stopped stores.
    const testsupport::PgDatabase calm(db_->cluster());
    ASSERT_EQ(run(index_args(calm.location())).status, 0);
    for (const char* table : {"attrs", "words"}) {
        const std::string rows = std::string("SELECT count(*) FROM ") + table;
        EXPECT_EQ(db_->run(rows), calm.run(rows)) << table;
    }
}

TEST_F(ServerRestart, AServerThatStaysAwayEndsTheRunWithStatus1) {
    auto running = run_waiting_on_words();
    ASSERT_TRUE(running);
    ASSERT_EQ(cluster("stop"), 0);
    const Ran r = ended(*running);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.count_in_err(kSaidOnce), 1u) << r.err;
    EXPECT_EQ(r.count_in_err(db_->location() + ": the server stayed away after 6 attempts to connect again"), 1u)
        << r.err;
}

// The server refuses the batch of one file (a trigger): the run ends with
// status 1 and the server's reason, and the other batch's files stay.
TEST_F(ServerRestart, ARefusedBatchEndsTheRunWithItsReason) {
    db_->run("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
             "$$BEGIN RAISE EXCEPTION 'no word f5999 here'; END$$; "
             "CREATE TRIGGER refuse BEFORE INSERT ON words FOR EACH ROW WHEN (NEW.word = 'f5999') "
             "EXECUTE FUNCTION refuse()");
    const Ran r = run(index_args(db_->location()));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.count_in_err("no word f5999 here"), 1u) << r.err;
    const auto stored = open_postgresql_store(db_->location(), Access::ReadOnly, "here");
    const uint64_t files = stored->count(parse_query(""));
    EXPECT_GT(files, 0u);
    EXPECT_LT(files, static_cast<uint64_t>(kFiles));
    EXPECT_EQ(stored->count(parse_query("f5999")), 0u);
    EXPECT_EQ(stored->check().problems, std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
