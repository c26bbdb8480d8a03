// The PostgreSQL store answers as the SQLite store does: the same files for
// every query over the same outcomes, the same trees after removals and
// moves; it refuses a location with a password and tells a role that may
// only read. Runs in the cluster of the ctest fixture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <thread>

#include "index/query.h"
#include "store_sqlite/sqlite_store.h"
#include "query_fixture.h"
#include "store_postgresql/pg_location.h"
#include "store_postgresql/pg_store.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace metahost::index {
namespace {

namespace fs = std::filesystem;
using fixtures::file;

std::vector<std::string> found_paths(IndexStore& store, const std::string& query) {
    std::vector<std::string> out;
    store.query(parse_query(query), 0, [&](const Found& f) {
        out.push_back(f.path);
        return true;
    });
    EXPECT_EQ(store.count(parse_query(query)), out.size()) << query;
    return out;
}

std::vector<std::string> streamed(IndexStore& store, const std::string& root) {
    std::vector<std::string> out;
    store.stream_under(root, [&](const StoredState& s) {
        out.push_back(s.path + " " + s.importer_id + " " + std::to_string(s.stamp.ctime_ns));
        return true;
    });
    return out;
}

// Both stores side by side: a temporary SQLite index and a database of the cluster.
class BothStores : public ::testing::Test {
protected:
    void SetUp() override {
        const auto cluster = testsupport::pg_cluster();
        if (!cluster) GTEST_SKIP() << "no PostgreSQL cluster (run through ctest)";
        db_.emplace(*cluster);
        dir_ = testsupport::make_temp_dir("metahost-pg");
        sqlite_ = open_sqlite_store((dir_ / "index.db").string(), Access::Create);
        pg_ = open_postgresql_store(db_->location(), Access::Create, "here");
    }
    void TearDown() override {
        pg_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs `write` on both stores.
    template <typename F>
    void both(F&& write) {
        write(*sqlite_);
        write(*pg_);
    }

    std::optional<testsupport::PgDatabase> db_;
    fs::path dir_;
    std::unique_ptr<IndexStore> sqlite_, pg_;
};

TEST_F(BothStores, EveryQueryFindsTheSameFiles) {
    both([](IndexStore& s) { s.upsert(fixtures::query_fixture()); });
    const std::vector<std::string> queries = {
        "", "pixel_width=64", "pixel_width>100", "pixel_width>=64", "pixel_width<64.5", "pixel_width=abc",
        "com_zorvo_dbgBrelkNumber>100", "com_zorvo_dbgBrelkNumber<100", "com_zorvo_dbgBrelkNumber=\"7\"",
        "com_zorvo_dbgSessionName>s", "com_zorvo_dbgSessionName=\"slow start-up\"",
        "com_zorvo_dbgSessionName=\"Slow start-up\"", "keywords=slow", "keywords!=slow", "keywords:crash",
        "keywords:CRASH", "keywords:cra*", "keywords:unicode", "keywords:empty", "input", "\"empty input\"",
        "\"input empty\"", "\"start up\"", "start-up", "sta*", "iff", "name:bad", "name=notes.txt",
        "name:\"x drop\"", "type=text/plain", "type:image", "type:ima*", "type:\"x ilbm\"",
        "importer:session_extractor", "importer:session", "importer=x OR importer:x", "status:crashed",
        "status:unsupp*", "status!=imported", "size>=300 size<5000", "size>0.1k", "size=5kB OR size=10B",
        "mtime=1709294400", "mtime=2024-03-01", "mtime>2024-03-01", "path:/d/notes", "path=/d/a.iff",
        "path</d/b", "(pixel_width>100 OR keywords:slow) -name:b", "keywords:crash OR keywords:slow OR name:a",
        "keywords=slow OR keywords=\"parser, crash\" OR pixel_width=64",
        "NOT (status:imported OR status:crashed OR status:unsupported)",
        "type>5 OR status>5 OR importer<5 OR type>=-1 OR status<=0", "status!=5",
        "name=\"x\\\"; DROP TABLE files; --\"", "\"\"", "keywords:\"!!\"", "type:\"\"",
    };
    for (const std::string& q : queries) {
        EXPECT_EQ(found_paths(*pg_, q), found_paths(*sqlite_, q)) << q;
    }
    std::vector<Found> limited;
    pg_->query(parse_query(""), 2, [&](const Found& f) {
        limited.push_back(f);
        return true;
    });
    ASSERT_EQ(limited.size(), 2u);
    EXPECT_EQ(limited[0].fields, sqlite_->file("/d/a.iff")->found.fields);
    EXPECT_EQ(limited[0].stat.size, 100);
}

// The same writes leave the same trees, in walk order, with the same states.
TEST_F(BothStores, WritesLeaveTheSameTrees) {
    const auto at = [](const std::string& path, int64_t ctime, const char* id = "id") {
        Outcome o = file(path, Status::Imported, "text/plain", "notes", {{"keywords", {path}}}, 1, 0);
        o.stamp.ctime_ns = ctime;
        o.importer_id = id;
        return o;
    };
    both([&](IndexStore& s) {
        s.upsert({at("/t/a.txt", 5), at("/t/a/x", 5), at("/t/a/y/z", 5), at("/t/a-b", 5), at("/t/ab", 5),
                  at("/u/a/x", 5), at("/t", 5), at("/t/ab", 6, "last")});
        s.upsert({at("/t/a-b", 4, "older: kept out")});
    });
    EXPECT_EQ(streamed(*pg_, "/t"), streamed(*sqlite_, "/t"));
    EXPECT_EQ(streamed(*pg_, "/"), streamed(*sqlite_, "/"));
    both([](IndexStore& s) {
        EXPECT_EQ(s.remove_entries("/t", {"a", "a-b", "missing"}), 1u);
        EXPECT_EQ(s.move_tree("/t/a", "/t/moved", std::nullopt), 2u);
        EXPECT_EQ(s.move_tree("/t/ab", "/v/ab2", FileStamp{1, 0, 9, 1, 1}), 1u);
        EXPECT_EQ(s.move_tree("/t/moved", "/t/moved/in", std::nullopt), 0u);
        EXPECT_EQ(s.remove_tree("/u", RemovalGuard{}), 1u);
        EXPECT_EQ(s.remove_tree("/t/a.txt", RemovalGuard{5}), 0u);  // stored since the removal was decided
        s.record_complete_run({"/t"}, 42);
    });
    EXPECT_EQ(streamed(*pg_, "/"), streamed(*sqlite_, "/"));
    for (const char* q : {"name:ab2", "name=ab2", "name:moved", "keywords:moved", "path:/t/moved", "x"}) {
        EXPECT_EQ(found_paths(*pg_, q), found_paths(*sqlite_, q)) << q;
    }
    const auto moved = pg_->file("/v/ab2");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->found.fields, sqlite_->file("/v/ab2")->found.fields);  // the line tells the new path
    EXPECT_EQ(pg_->lookup("/v/ab2")->stamp.ctime_ns, 9);
    const IndexSummary a = pg_->summary(), b = sqlite_->summary();
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.by_status, b.by_status);
    ASSERT_TRUE(a.roots && b.roots);
    ASSERT_EQ(a.roots->size(), 1u);
    EXPECT_EQ(a.roots->at(0).files, b.roots->at(0).files);
    EXPECT_EQ(pg_->check().problems, std::vector<std::string>{});
    EXPECT_EQ(pg_->check().files, b.files);
}

// Each column's extremes go to the server and come back as they were: the
// numbers at both ends of their range (a file before 1970, an inode past
// the signed range), empty and absent texts, and every byte in a name.
TEST_F(BothStores, StampsAndTextsKeepTheirExtremes) {
    std::string every_byte;
    for (int c = 1; c < 256; ++c) every_byte += c == '/' ? 'x' : static_cast<char>(c);
    Outcome odd = file("/e/" + every_byte, Status::Imported, "", nullptr, {{"empty", ""}}, 0, 0);
    odd.stamp = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), -1,
                 std::numeric_limits<uint64_t>::max(), uint64_t{1} << 63};
    odd.importer_id = "";
    Outcome plain = file("/e/plain", Status::Crashed, nullptr, nullptr, {}, 1, 0);
    both([&](IndexStore& s) { s.upsert({odd, plain}); });
    EXPECT_EQ(streamed(*pg_, "/e"), streamed(*sqlite_, "/e"));
    for (const std::string& path : {odd.result.path, plain.result.path}) {
        const auto a = pg_->lookup(path), b = sqlite_->lookup(path);
        ASSERT_TRUE(a && b) << path;
        EXPECT_EQ(a->stamp.size, b->stamp.size);
        EXPECT_EQ(a->stamp.mtime_ns, b->stamp.mtime_ns);
        EXPECT_EQ(a->stamp.ctime_ns, b->stamp.ctime_ns);
        EXPECT_EQ(a->stamp.inode, b->stamp.inode);
        EXPECT_EQ(a->stamp.device, b->stamp.device);
        EXPECT_EQ(a->status, b->status);
        EXPECT_EQ(pg_->file(path)->found.fields, sqlite_->file(path)->found.fields);
    }
    EXPECT_EQ(pg_->lookup(odd.result.path)->stamp.inode, std::numeric_limits<uint64_t>::max());
    for (const char* q : {"empty=\"\"", "type=\"\"", "status:crashed", "name:plain"}) {
        EXPECT_EQ(found_paths(*pg_, q), found_paths(*sqlite_, q)) << q;
    }
    EXPECT_EQ(pg_->check().problems, std::vector<std::string>{});
}

// The first run stores its files without the searches' indexes and makes
// them at its end; searches answer the same before and after. A run that
// finds them missing (one stopped before its end left them out) makes them;
// one that finds them leaves them.
TEST_F(BothStores, TheFirstRunMakesTheSearchIndexesAtItsEnd) {
    const auto search_indexes = [&] {
        return db_->run("SELECT count(*) FROM pg_indexes WHERE indexname IN ('attrs_by_number', 'attrs_by_text', "
                        "'words_by_word')");
    };
    const auto batch = [](int from, int to) {
        std::vector<Outcome> out;
        for (int i = from; i < to; ++i) {
            out.push_back(file("/s/f" + std::to_string(i), Status::Imported, "text/plain", "notes",
                               {{"keywords", {"kept", "w" + std::to_string(i)}}, {"n", i}}, 1, 0));
        }
        return out;
    };
    const auto answers_the_same = [&] {
        for (const char* q : {"keywords:kept", "keywords=w3", "n>=20", "n<5", "name:f1*", "\"kept w\"", "w7"}) {
            EXPECT_EQ(found_paths(*pg_, q), found_paths(*sqlite_, q)) << q;
        }
    };
    both([&](IndexStore& s) { s.upsert(batch(0, 30)); });
    EXPECT_EQ(search_indexes(), "0");
    answers_the_same();
    pg_->finish_run();
    EXPECT_EQ(search_indexes(), "3");
    answers_the_same();

    db_->run("DROP INDEX words_by_word");
    const auto next = open_postgresql_store(db_->location(), Access::ReadWrite, "here");
    next->upsert(batch(30, 31));
    sqlite_->upsert(batch(30, 31));
    next->finish_run();
    EXPECT_EQ(search_indexes(), "3");
    next->finish_run();
    EXPECT_EQ(search_indexes(), "3");
    answers_the_same();
    EXPECT_EQ(pg_->check().problems, std::vector<std::string>{});
}

// A stream reads the snapshot of its start while the store writes.
TEST_F(BothStores, StreamsASnapshotWhileWriting) {
    std::vector<Outcome> many;
    for (int i = 0; i < 2500; ++i) many.push_back(file("/s/" + std::to_string(10000 + i), Status::Imported, nullptr, nullptr, {}, 1, 0));
    pg_->upsert(many);
    size_t seen = 0;
    pg_->stream_under("/s", [&](const StoredState& s) {
        if (seen++ == 0) pg_->remove_tree("/s", {});
        return !s.path.empty();
    });
    EXPECT_EQ(seen, many.size());
    EXPECT_EQ(pg_->count(parse_query("")), 0u);
}

// A query's callback may look up, count and query again while the rows
// stream in, and stop early; the store takes requests after.
TEST_F(BothStores, AQueryCallbackMayReadTheStoreAgain) {
    both([](IndexStore& s) { s.upsert(fixtures::query_fixture()); });
    const auto walk = [](IndexStore& s) {
        std::vector<std::string> out;
        s.query(parse_query(""), 0, [&](const Found& f) {
            const std::optional<StoredState> state = s.lookup(f.path);
            out.push_back(f.path + " " + (state ? state->importer_id : "-") + " " +
                          std::to_string(s.count(parse_query("size>=300"))));
            s.query(parse_query("type:image"), 1, [&](const Found& first) {
                out.back() += " " + first.path;
                return true;
            });
            return out.size() < 5;
        });
        out.push_back(std::to_string(s.count(parse_query(""))));
        return out;
    };
    const std::vector<std::string> pg = walk(*pg_);
    EXPECT_EQ(pg.size(), 6u);
    EXPECT_EQ(pg, walk(*sqlite_));
}

// A search whose connection the server dropped fails, saying so: it never
// ends as if it had found nothing.
TEST_F(BothStores, ASearchOnALostConnectionFails) {
    pg_->upsert(fixtures::query_fixture());
    const auto reader = open_postgresql_store(db_->location(), Access::ReadOnly, "here");
    db_->run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
             "pid <> pg_backend_pid()");
    size_t found = 0;
    try {
        reader->query(parse_query(""), 0, [&](const Found&) { return ++found != 0; });
        FAIL() << "a search on a lost connection ended well";
    } catch (const IndexError& e) {
        EXPECT_NE(std::string(e.what()).find("the connection to the server was lost"), std::string::npos) << e.what();
    }
    EXPECT_EQ(found, 0u);
}

TEST_F(BothStores, OneRoleReadsAnotherWrites) {
    pg_->upsert(fixtures::query_fixture());
    db_->run("CREATE ROLE reader LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader");
    const auto reader = open_postgresql_store(db_->location("reader"), Access::ReadOnly, "here");
    EXPECT_EQ(reader->count(parse_query("keywords:crash")), 1u);
    EXPECT_EQ(reader->summary().files, 7u);
    try {
        open_postgresql_store(db_->location("reader"), Access::ReadWrite, "here");
        FAIL() << "a role that may only read opened the index for writing";
    } catch (const IndexError& e) {
        EXPECT_NE(std::string(e.what()).find("may read the index but not write it"), std::string::npos) << e.what();
    }
    // Another source's rows are not this one's to write.
    const auto there = open_postgresql_store(db_->location(), Access::ReadWrite, "there");
    EXPECT_EQ(there->remove_tree("/d", {}), 0u);
    EXPECT_EQ(there->count(parse_query("")), 7u);
}

// Queries and counts reach every source, a path stored by two sources once
// for each, by source, and source: narrows them; lookups, streams, writes,
// the later-outcome rule and roots keep to the store's own source.
TEST_F(BothStores, QueriesSpanSourcesWritesKeepToTheirOwn) {
    const auto there = open_postgresql_store(db_->location(), Access::ReadWrite, "there");
    const auto of = [](const std::string& path, int64_t size, int64_t ctime) {
        return file(path, Status::Imported, "text/plain", "notes", {}, size, ctime);
    };
    pg_->upsert({of("/s/a", 1, 5), of("/s/b", 1, 5)});
    there->upsert({of("/s/a", 2, 3), of("/s/c", 2, 3)});  // an earlier state than here's /s/a: its own
    const auto found = [](IndexStore& store, const std::string& query, uint64_t limit = 0) {
        std::vector<std::string> out;
        store.query(parse_query(query), limit, [&](const Found& f) {
            out.push_back(f.source + ":" + f.path);
            return true;
        });
        if (limit == 0) {
            EXPECT_EQ(store.count(parse_query(query)), out.size()) << query;
        }
        return out;
    };
    using Paths = std::vector<std::string>;
    EXPECT_EQ(found(*pg_, ""), (Paths{"here:/s/a", "there:/s/a", "here:/s/b", "there:/s/c"}));
    // A limit takes the first by path and source across every source.
    EXPECT_EQ(found(*pg_, "", 3), (Paths{"here:/s/a", "there:/s/a", "here:/s/b"}));
    EXPECT_EQ(found(*pg_, "-name:b", 2), (Paths{"here:/s/a", "there:/s/a"}));
    EXPECT_EQ(found(*pg_, "source:there", 1), (Paths{"there:/s/a"}));
    EXPECT_EQ(found(*pg_, "name:c", 5), (Paths{"there:/s/c"}));
    EXPECT_EQ(found(*pg_, "source:there"), (Paths{"there:/s/a", "there:/s/c"}));
    EXPECT_EQ(found(*there, "name:a -source=there"), (Paths{"here:/s/a"}));
    EXPECT_EQ(found(*pg_, "source:elsewhere OR source=\"\""), Paths{});

    EXPECT_FALSE(pg_->lookup("/s/c"));
    EXPECT_EQ(there->file("/s/a")->found.stat.size, 2);
    EXPECT_EQ(there->file("/s/a")->found.source, "there");
    EXPECT_EQ(streamed(*there, "/s"), (Paths{"/s/a id 3000000000", "/s/c id 3000000000"}));

    EXPECT_EQ(pg_->move_tree("/s/a", "/s/c", std::nullopt), 1u);  // onto here's /s/c, none of there's
    EXPECT_EQ(there->remove_entries("/s", {"b"}), 0u);
    EXPECT_EQ(there->remove_tree("/s/a", {}), 1u);
    there->record_complete_run({"/s"}, 7);
    EXPECT_EQ(found(*pg_, ""), (Paths{"here:/s/b", "here:/s/c", "there:/s/c"}));
    EXPECT_EQ(pg_->file("/s/c")->found.stat.size, 1);

    const IndexSummary here = pg_->summary(), mine = there->summary();
    EXPECT_EQ(here.source, "here");
    EXPECT_EQ(here.files, 2u);
    ASSERT_TRUE(here.roots && mine.roots);
    EXPECT_TRUE(here.roots->empty());
    ASSERT_EQ(mine.roots->size(), 1u);
    EXPECT_EQ(mine.roots->at(0).files, 1u);
    ASSERT_EQ(here.by_source.size(), 2u);
    EXPECT_EQ(here.by_source[0].name, "here");
    EXPECT_EQ(here.by_source[0].files, 2u);
    EXPECT_EQ(here.by_source[1].name, "there");
    EXPECT_EQ(here.by_source[1].files, 1u);
    EXPECT_EQ(sqlite_->summary().source, std::nullopt);
    EXPECT_TRUE(sqlite_->summary().by_source.empty());
}

// One writer of a (source, root) at a time, kept by the server: a second
// is refused with the first named; other roots and other sources go on.
// Every source's rows come by path and then source, whether the search
// reads one source in path order or sorts several.
TEST_F(BothStores, ASearchOfOneOrSeveralSourcesKeepsPathAndSourceOrder) {
    std::vector<std::string> x, y;  // the sources' files of each path, by source
    const auto add_sources = [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            const std::string name = "w" + std::to_string(10 + n);
            std::vector<Outcome> files = {file("/m/x", Status::Imported, nullptr, nullptr, {}, 1, 0)};
            if (n % 2 == 0) files.push_back(file("/m/y", Status::Imported, nullptr, nullptr, {}, 1, 0));
            open_postgresql_store(db_->location(), Access::ReadWrite, name)->upsert(files);
            x.push_back(name + ":/m/x");
            if (n % 2 == 0) y.push_back(name + ":/m/y");
        }
    };
    const auto found = [&](const std::string& query) {
        std::vector<std::string> out;
        pg_->query(parse_query(query), 0, [&](const Found& f) {
            out.push_back(f.source + ":" + f.path);
            return true;
        });
        return out;
    };
    const auto by_path = [&] {
        std::vector<std::string> out = x;
        out.insert(out.end(), y.begin(), y.end());
        return out;
    };
    add_sources(0, 1);
    EXPECT_EQ(found(""), by_path());
    EXPECT_EQ(found("name:y"), y);
    add_sources(1, 4);
    EXPECT_EQ(found(""), by_path());
    EXPECT_EQ(found("name:y"), y);
}

TEST_F(BothStores, OneWriterOfARootAtATime) {
    const auto again = open_postgresql_store(db_->location(), Access::ReadWrite, "here");
    const auto there = open_postgresql_store(db_->location(), Access::ReadWrite, "there");
    {
        const auto mark = pg_->mark_writer("index", {"/r", "/s"});
        try {
            again->mark_writer("watch", {"/q", "/s"});
            FAIL() << "a second writer took /s";
        } catch (const IndexError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("/s: metahost index on "), std::string::npos) << what;
            EXPECT_NE(what.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos) << what;
        }
        EXPECT_NO_THROW(again->mark_writer("index", {"/r/below"}));
        EXPECT_NO_THROW(there->mark_writer("index", {"/r"}));
        const auto writers = again->writers();
        ASSERT_EQ(writers.size(), 1u);  // the refused one holds nothing, and those above are gone
        EXPECT_EQ(writers[0].command, "index");
        EXPECT_EQ(writers[0].roots, (std::vector<std::string>{"/r", "/s"}));
    }
    EXPECT_NO_THROW(again->mark_writer("watch", {"/s"}));
    EXPECT_TRUE(pg_->writers().empty());
}

// A writer whose connection the server drops connects again and writes
// its batch again: every file is stored once, and the index is sound.
TEST_F(BothStores, ALostConnectionIsMadeAgainAndTheBatchWrittenAgain) {
    const auto batch = [](int from) {
        std::vector<Outcome> out;
        for (int i = from; i < from + 500; ++i) {
            out.push_back(file("/r/" + std::to_string(i), Status::Imported, "text/plain", "notes", {{"n", i}}, 1, 0));
        }
        return out;
    };
    pg_->upsert(batch(0));
    db_->run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
             "pid <> pg_backend_pid()");
    pg_->upsert(batch(500));
    pg_->upsert(batch(250));  // half of each batch again
    const auto reader = open_postgresql_store(db_->location(), Access::ReadOnly, "here");
    EXPECT_EQ(reader->count(parse_query("")), 1000u);
    EXPECT_EQ(reader->count(parse_query("n>=250 n<750")), 500u);
    EXPECT_EQ(reader->check().problems, std::vector<std::string>{});
}

// A batch that loses a deadlock or a serialization race (made up here by a
// trigger, the first time only) is written again; another failure is not.
TEST_F(BothStores, ABatchThatLostARaceIsWrittenAgain) {
    struct Case {
        const char* errcode;
        bool again;
    };
    const Case cases[] = {{"deadlock_detected", true}, {"serialization_failure", true}, {"check_violation", false}};
    int from = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errcode);
        db_->run(std::string("DROP TRIGGER IF EXISTS lose ON files; DROP SEQUENCE IF EXISTS tries; CREATE SEQUENCE "
                             "tries; CREATE OR REPLACE FUNCTION lose() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                             "IF nextval('tries') = 1 THEN RAISE EXCEPTION 'lost' USING ERRCODE = '") +
                 c.errcode + "'; END IF; RETURN NEW; END$$; CREATE TRIGGER lose BEFORE INSERT ON files FOR EACH ROW "
                             "EXECUTE FUNCTION lose()");
        std::vector<Outcome> batch;
        for (int i = from; i < from + 10; ++i) {
            batch.push_back(file("/r/" + std::to_string(i), Status::Imported, nullptr, nullptr, {}, 1, 0));
        }
        from += 10;
        if (c.again) {
            EXPECT_NO_THROW(pg_->upsert(batch));
        } else {
            EXPECT_THROW(pg_->upsert(batch), IndexError);
        }
        EXPECT_EQ(pg_->count(parse_query("")), static_cast<uint64_t>(c.again ? from : from - 10));
    }
    EXPECT_EQ(pg_->check().problems, std::vector<std::string>{});
}

// A batch's connection is made when the batch goes; a server that takes no
// connection then (it restarts, say) is waited for as after a lost one.
TEST_F(BothStores, ABatchWaitsForAServerThatTakesNoConnectionYet) {
    const testsupport::PgCluster& cluster = db_->cluster();
    const std::string allow = "ALTER DATABASE " + db_->name() + " ALLOW_CONNECTIONS ";
    testsupport::pg_run(cluster, "postgres", allow + "false");
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        testsupport::pg_run(cluster, "postgres", allow + "true");
    });
    std::vector<Outcome> batch;
    for (int i = 0; i < 100; ++i) batch.push_back(file("/r/" + std::to_string(i), Status::Imported, nullptr, nullptr, {}, 1, 0));
    EXPECT_NO_THROW(pg_->upsert(batch));
    later.join();
    EXPECT_EQ(pg_->count(parse_query("")), 100u);
}

// Two batches in flight, the second refused by the server (a trigger): its
// failure is thrown by the wait for it, or by the next write, never lost,
// and the first batch's files stay.
TEST_F(BothStores, ARefusedBatchInFlightIsToldAndTheOneBeforeStays) {
    db_->run("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
             "$$BEGIN RAISE EXCEPTION 'no word refused here'; END$$; "
             "CREATE TRIGGER refuse BEFORE INSERT ON words FOR EACH ROW WHEN (NEW.word = 'refused') "
             "EXECUTE FUNCTION refuse()");
    const auto batch = [](int from, const char* text) {
        std::vector<Outcome> out;
        for (int i = from; i < from + 300; ++i) {
            out.push_back(file("/r/" + std::to_string(i), Status::Imported, "text/plain", "notes", {{"note", text}}, 1, 0));
        }
        return out;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> waits = {
        {"settle", [&] { pg_->settle(); }},
        {"the next write", [&] { pg_->record_complete_run({"/r"}, 1); }},
        {"the run's end", [&] { pg_->finish_run(); }},
    };
    int from = 0;
    for (const auto& [what, wait] : waits) {
        pg_->upsert_ahead(batch(from, "kept"));
        pg_->upsert_ahead(batch(from + 300, "refused"));
        try {
            wait();
            ADD_FAILURE() << what << " threw nothing";
        } catch (const IndexError& e) {
            EXPECT_NE(std::string(e.what()).find("no word refused here"), std::string::npos) << what << ": " << e.what();
        }
        from += 600;
        EXPECT_EQ(pg_->count(parse_query("kept")), static_cast<uint64_t>(from / 2)) << what;
        EXPECT_EQ(pg_->count(parse_query("refused")), 0u) << what;
    }
    EXPECT_EQ(pg_->check().problems, std::vector<std::string>{});
}

// A run that stored many files against what the server's statistics knew
// leaves them made again; a run of a few files leaves them as they were.
TEST_F(BothStores, ALargeRunLeavesTheStatisticsOfItsFiles) {
    const auto counted = [&] { return db_->run("SELECT reltuples::bigint FROM pg_class WHERE relname = 'files'"); };
    const auto run_of = [&](int from, int files) {
        std::vector<Outcome> out;
        for (int i = from; i < from + files; ++i) {
            out.push_back(file("/r/" + std::to_string(i), Status::Imported, nullptr, nullptr, {}, 1, 0));
        }
        pg_->upsert(out);
        pg_->record_complete_run({"/r"}, 1);
    };
    run_of(0, 10);
    EXPECT_EQ(counted(), "-1");  // never counted
    run_of(10, 1490);
    EXPECT_EQ(counted(), "1500");
    run_of(1500, 100);
    EXPECT_EQ(counted(), "1500");  // too few to count again
}

// Writers that start at once on an empty database: one makes the tables,
// the others wait for it and find them made.
TEST(PostgresqlSchema, WritersOfAnEmptyDatabaseMakeItOnce) {
    const auto cluster = testsupport::pg_cluster();
    if (!cluster) GTEST_SKIP() << "no PostgreSQL cluster (run through ctest)";
    const testsupport::PgDatabase db(*cluster);
    std::vector<std::string> failures(8);
    std::vector<std::thread> writers;
    for (size_t i = 0; i < failures.size(); ++i) {
        writers.emplace_back([&, i] {
            try {
                open_postgresql_store(db.location(), Access::Create, "w" + std::to_string(i))
                    ->upsert({file("/w/" + std::to_string(i), Status::Imported, nullptr, nullptr, {}, 1, 0)});
            } catch (const IndexError& e) {
                failures[i] = e.what();
            }
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failures, std::vector<std::string>(failures.size()));
    const auto reader = open_postgresql_store(db.location(), Access::ReadOnly, "w3");
    EXPECT_EQ(reader->count(parse_query("source:w3")), 1u);
    EXPECT_EQ(reader->count(parse_query("")), failures.size());
}

// An index of version 2, whose values and words have foreign keys: a
// reader reads it as it is; a writer drops the keys, and its removals take
// the values and words of their files themselves.
TEST(PostgresqlSchema, AWriterDropsTheForeignKeysOfVersion2) {
    const auto cluster = testsupport::pg_cluster();
    if (!cluster) GTEST_SKIP() << "no PostgreSQL cluster (run through ctest)";
    const testsupport::PgDatabase db(*cluster);
    open_postgresql_store(db.location(), Access::Create, "here")
        ->upsert({file("/r/a", Status::Imported, nullptr, nullptr, {{"note", "some words"}}, 1, 0)});
    db.run("ALTER TABLE attrs ADD CONSTRAINT attrs_file_fkey FOREIGN KEY(file) REFERENCES files ON DELETE CASCADE; "
           "ALTER TABLE words ADD CONSTRAINT words_file_seq_fkey FOREIGN KEY(file, seq) REFERENCES attrs "
           "ON DELETE CASCADE; UPDATE metahost_meta SET value = '2' WHERE name = 'version'");
    const std::string keys = "SELECT count(*) FROM pg_constraint WHERE contype = 'f'";
    EXPECT_EQ(open_postgresql_store(db.location(), Access::ReadOnly, "here")->count(parse_query("words")), 1u);
    EXPECT_EQ(db.run(keys), "2");
    const auto writer = open_postgresql_store(db.location(), Access::ReadWrite, "here");
    EXPECT_EQ(db.run(keys), "0");
    EXPECT_EQ(db.run("SELECT value FROM metahost_meta WHERE name = 'version'"), "3");
    EXPECT_EQ(writer->remove_tree("/r"), 1u);
    EXPECT_EQ(db.run("SELECT (SELECT count(*) FROM attrs) + (SELECT count(*) FROM words)"), "0");
}

// index --check on the server finds the values and words that the foreign
// keys would have refused: a value whose file is gone, a word whose value is.
TEST(PostgresqlSchema, TheCheckFindsValuesAndWordsLeftBehind) {
    const auto cluster = testsupport::pg_cluster();
    if (!cluster) GTEST_SKIP() << "no PostgreSQL cluster (run through ctest)";
    const testsupport::PgDatabase db(*cluster);
    const auto store = open_postgresql_store(db.location(), Access::Create, "here");
    store->upsert({file("/r/a", Status::Imported, nullptr, nullptr, {{"note", "some words"}}, 1, 0)});
    EXPECT_EQ(store->check().problems, std::vector<std::string>{});
    db.run("INSERT INTO attrs VALUES (999999, 0, 0, NULL, 'lost'); "
           "INSERT INTO words SELECT file, 7, 0, 'lost' FROM attrs WHERE seq = 0 AND text <> 'lost'");
    EXPECT_EQ(store->check().problems,
              (std::vector<std::string>{"1 values of files that are gone", "1 words of values that are gone"}));
}

// A reader of a database without an index is told so, and reads it once a
// writer made one.
TEST(PostgresqlSchema, AReaderOfAnEmptyDatabaseIsToldThereIsNoIndex) {
    const auto cluster = testsupport::pg_cluster();
    if (!cluster) GTEST_SKIP() << "no PostgreSQL cluster (run through ctest)";
    const testsupport::PgDatabase db(*cluster);
    try {
        open_postgresql_store(db.location(), Access::ReadOnly, "here");
        FAIL() << "an empty database was read as an index";
    } catch (const IndexError& e) {
        EXPECT_NE(std::string(e.what()).find("no index in this database"), std::string::npos) << e.what();
    }
    open_postgresql_store(db.location(), Access::Create, "here");
    EXPECT_EQ(open_postgresql_store(db.location(), Access::ReadOnly, "here")->count(parse_query("")), 0u);
}

TEST(PostgresqlLocation, APasswordIsRefused) {
    for (const char* location : {"postgresql://me:secret@db.example/index", "postgresql://db.example/index?password=x",
                                 "postgres://me:@db.example/index?sslmode=verify-full&password=y"}) {
        try {
            checked_pg_location(location);
            ADD_FAILURE() << location << " was taken";
        } catch (const IndexError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("holds a password"), std::string::npos) << what;
            EXPECT_EQ(what.find("secret"), std::string::npos) << what;
        }
    }
    for (const char* location : {"postgresql://me@db.example:5433/index?sslmode=verify-full",
                                 "postgresql:///index?service=catalog",
                                 "postgresql://a.example,b.example/index?target_session_attrs=read-write"}) {
        EXPECT_EQ(checked_pg_location(location), location);
    }
    EXPECT_THROW(checked_pg_location("postgresql://db.example/index?no_such_option=1"), IndexError);
}

TEST(PostgresqlLocation, AServerThatIsNotThereIsSaid) {
    try {
        open_postgresql_store("postgresql://127.0.0.1:1/none?connect_timeout=5", Access::ReadOnly);
        FAIL() << "opened";
    } catch (const IndexError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot connect to the index's server"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();  // one line, hints and all
    }
}

}  // namespace
}  // namespace metahost::index
