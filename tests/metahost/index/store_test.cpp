// The index behind the storage interface, in every store: what is stored
// comes back by lookup, stream and query; trees and entries are removed in
// one call without touching their neighbours; moves keep what was stored; a
// writer killed in a transaction leaves none of it. And the SQLite store's
// own: its files, its limits, its upgrades, what it refuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "index/own_files.h"
#include "store_contract.h"
#include "index/query.h"
#include "store_sqlite/sqlite_schema.h"
#include "store_sqlite/sqlite_store.h"
#include "index/store_module.h"
#include "index/stored_line.h"
#include "support/whole_lines.h"
#include "output/output.h"
#include "base/module_entry.h"
#include "base/private_module.h"
#include "support/descriptors.h"
#include "support/temp_dir.h"

namespace metahost::index {
namespace {

namespace fs = std::filesystem;

Outcome outcome(const std::string& path, Status status = Status::Imported, nlohmann::ordered_json attributes = {}) {
    Outcome o;
    o.result.path = path;
    o.result.status = status;
    o.result.content_type = "text/plain";
    o.result.importer = "notes";
    o.result.attributes = attributes.is_null() ? nlohmann::ordered_json::object() : attributes;
    o.stamp = {static_cast<int64_t>(path.size()), 1'700'000'000'000'000'000, 1'700'000'000'000'000'001, 42, 7};
    o.importer_id = "notes@1";
    return o;
}

std::vector<std::string> streamed(IndexStore& store, const std::string& root) {
    std::vector<std::string> paths;
    store.stream_under(root, [&](const StoredState& s) {
        paths.push_back(s.path);
        return true;
    });
    return paths;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testsupport::make_temp_dir("metahost-index"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string db() const { return (dir_ / "index.db").string(); }

    fs::path dir_;
};

// What every store does (store_contract.h).
class Stores : public StoreContract {};
INSTANTIATE_STORE_CONTRACT(Stores);

// What the walk leaves out is what the store names as its files, by any
// spelling of their directory; a store with no files here names none.
TEST_F(Store, OwnFilesAreTheFilesTheStoreNames) {
    auto store = open_sqlite_store(db(), Access::Create);
    const auto writer = store->mark_writer("index", {"/t"});
    const OwnFiles own(store->files());
    const std::string other_spelling = (dir_ / "." / "index.db").string();
    for (const char* name : {"index.db", "index.db-wal", "index.db-shm", "index.db-journal", "index.db-writers"}) {
        EXPECT_TRUE(own.named_as_own((dir_ / "." / name).string())) << name;
    }
    for (const char* name : {"index.db-old", "index.dbx", "other.db-wal"}) {
        EXPECT_FALSE(own.named_as_own((dir_ / name).string())) << name;
    }
    EXPECT_FALSE(own.named_as_own("/elsewhere/index.db"));
    EXPECT_TRUE(own.is_database(other_spelling));
    EXPECT_EQ(own.paths().size(), 5u);
    EXPECT_EQ(own.paths().front(), db());
    ASSERT_EQ(store->writers().size(), 1u);
    EXPECT_EQ(store->writers()[0].command, "index");

    const OwnFiles none(std::nullopt);
    EXPECT_FALSE(none.named_as_own(db()));
    EXPECT_FALSE(none.named_as_own("index.db"));
    EXPECT_FALSE(none.is_database(db()));
    EXPECT_FALSE(none.database());
    EXPECT_TRUE(none.paths().empty());
}

// The word index holds a stated number of values a file; the stored line of
// a file with more says how many cannot be searched for.
TEST_F(Store, ValuesPastTheLimitAreSaidInTheFilesDetail) {
    constexpr int64_t kLimit = (int64_t{1} << 20) - 1;  // the name takes the first place of 2^20
    nlohmann::ordered_json numbers = nlohmann::ordered_json::array();
    for (int64_t i = 1; i < kLimit; ++i) numbers.push_back(i);
    auto store = open_sqlite_store(db(), Access::Create);
    store->upsert({outcome("/t/many", Status::Imported, {{"n", numbers}, {"last", {"inside", "beyond", "further"}}}),
                   outcome("/t/few", Status::Imported, {{"last", {"beyond"}}})});
    EXPECT_EQ(store->count(parse_query("last:inside")), 1u);
    EXPECT_EQ(store->count(parse_query("last:beyond")), 1u);  // the other file's
    std::vector<Found> found;
    store->query(parse_query(""), 0, [&](const Found& f) {
        found.push_back(f);
        return true;
    });
    ASSERT_EQ(found.size(), 2u);
    const auto many = nlohmann::json::parse(found[1].fields);
    EXPECT_EQ(many.at("detail"), "2 values past the index's limit of 1048575 a file cannot be searched for");
    EXPECT_EQ(many.at("attributes").at("last").size(), 3u);  // the line keeps them
    EXPECT_FALSE(nlohmann::json::parse(found[0].fields).contains("detail"));
    EXPECT_EQ(store->check().problems, std::vector<std::string>{});
}

TEST_P(Stores, StoresLooksUpAndReplaces) {
    auto store = open(Access::Create);
    store->upsert({outcome("/t/a.txt", Status::Crashed), outcome("/t/b.txt")});
    const auto a = store->lookup("/t/a.txt");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, Status::Crashed);
    EXPECT_EQ(a->stamp, outcome("/t/a.txt").stamp);
    EXPECT_EQ(a->importer_id, "notes@1");
    EXPECT_FALSE(store->lookup("/t/c.txt"));

    Outcome again = outcome("/t/a.txt");
    again.importer_id = "notes@2";
    store->upsert({again});
    EXPECT_EQ(store->lookup("/t/a.txt")->importer_id, "notes@2");
    EXPECT_EQ(store->lookup("/t/a.txt")->status, Status::Imported);

    // One path twice in a batch: the later outcome stands.
    Outcome last = outcome("/t/b.txt", Status::Timeout, {{"keywords", {"late"}}});
    store->upsert({outcome("/t/b.txt", Status::Imported, {{"keywords", {"early"}}}), last});
    EXPECT_EQ(store->lookup("/t/b.txt")->status, Status::Timeout);
    EXPECT_EQ(store->count(parse_query("keywords:early")), 0u);
    EXPECT_EQ(store->count(parse_query("keywords:late")), 1u);
    EXPECT_EQ(store->check().problems, std::vector<std::string>{});
    EXPECT_EQ(store->check().files, 2u);
    if (const auto files = store->files()) {
        EXPECT_EQ(fs::status(files->database).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

// Walk order puts a directory's tree before names that sort after the
// directory's own name but before "name/" bytewise ("a.txt" < "a/").
TEST_P(Stores, StreamsInWalkOrderAndRemovesTreesAlone) {
    auto store = open(Access::Create);
    store->upsert({outcome("/t/a.txt"), outcome("/t/a/x"), outcome("/t/a/y/z"), outcome("/t/a-b"),
                   outcome("/t/ab"), outcome("/u/a/x"), outcome("/t")});
    EXPECT_EQ(streamed(*store, "/t"),
              (std::vector<std::string>{"/t", "/t/a/x", "/t/a/y/z", "/t/a-b", "/t/a.txt", "/t/ab"}));
    EXPECT_EQ(streamed(*store, "/t/a/"), (std::vector<std::string>{"/t/a/x", "/t/a/y/z"}));
    EXPECT_EQ(streamed(*store, "/").size(), 7u);

    // "a" is a directory here: removing the entry "a" leaves its files.
    EXPECT_EQ(store->remove_entries("/t", {"a", "a-b", "ab", "missing"}), 2u);
    EXPECT_EQ(streamed(*store, "/t"), (std::vector<std::string>{"/t", "/t/a/x", "/t/a/y/z", "/t/a.txt"}));
    EXPECT_EQ(store->remove_tree("/t/a"), 2u);
    EXPECT_EQ(streamed(*store, "/"), (std::vector<std::string>{"/t", "/t/a.txt", "/u/a/x"}));
    EXPECT_EQ(store->check().problems, std::vector<std::string>{});
}

std::vector<std::string> found(IndexStore& store, const std::string& query) {
    std::vector<std::string> lines;
    store.query(parse_query(query), 0, [&](const Found& f) {
        lines.push_back(f.path + " " + stored_line(f.path, f.fields));
        return true;
    });
    return lines;
}

// The import --json line of outcome(stored_at, Imported, attributes), for
// the file now at `path`.
std::string line_for(const std::string& path, const std::string& stored_at, nlohmann::ordered_json attributes = {}) {
    Outcome o = outcome(stored_at, Status::Imported, attributes);
    o.result.path = path;
    o.result.stat = o.stamp.file_stat();
    return json_line(o.result);
}

// A rename moves a tree's rows in one call: their outcomes, attributes and
// stored lines follow, the destination's old rows go, neighbours stay.
TEST_P(Stores, MovesTreesKeepingWhatWasStored) {
    auto store = open(Access::Create);
    store->upsert({outcome("/t/d/x", Status::Imported, {{"pixel_width", 3}}), outcome("/t/d/y/z"),
                   outcome("/t/d.txt"), outcome("/t/dd"), outcome("/t/e/old"), outcome("/t/report")});
    EXPECT_EQ(store->move_tree("/t/d", "/t/e", std::nullopt), 2u);
    EXPECT_EQ(streamed(*store, "/t"),
              (std::vector<std::string>{"/t/d.txt", "/t/dd", "/t/e/x", "/t/e/y/z", "/t/report"}));
    EXPECT_EQ(found(*store, "pixel_width=3"),
              std::vector<std::string>{"/t/e/x " + line_for("/t/e/x", "/t/d/x", {{"pixel_width", 3}})});

    // A file: its new name is found, its old one not, and the rename's new
    // change time is taken while the rest of the stamp matches.
    const std::string odd = "/u/summ\xff" "ary";  // not UTF-8
    FileStamp now = outcome("/t/report").stamp;
    now.ctime_ns += 5;
    EXPECT_EQ(store->move_tree("/t/report", odd, now), 1u);
    EXPECT_EQ(found(*store, "report"), std::vector<std::string>{});
    EXPECT_EQ(found(*store, "name:summ*"), std::vector<std::string>{odd + " " + line_for(odd, "/t/report")});
    EXPECT_EQ(store->lookup(odd)->stamp, now);
    FileStamp rewritten = now;
    rewritten.size += 1;
    rewritten.ctime_ns += 5;
    EXPECT_EQ(store->move_tree(odd, "/u/s", rewritten), 1u);
    EXPECT_EQ(store->lookup("/u/s")->stamp, now) << "a file that changed keeps its old stamp, to be imported again";

    // Nothing stored there, or a tree into itself: nothing moves.
    EXPECT_EQ(store->move_tree("/t/none", "/t/dd", std::nullopt), 0u);
    EXPECT_FALSE(store->lookup("/t/dd")) << "the destination was replaced";
    EXPECT_EQ(store->move_tree("/t/e", "/t/e/y/w", std::nullopt), 0u);
    EXPECT_EQ(streamed(*store, "/t/e").size(), 2u);
    EXPECT_EQ(store->check().problems, std::vector<std::string>{});
}

// A file stored again is written in place, only its values that differ:
// every search then finds what an index given the same files anew finds.
// Each batch holds a new file before the stored ones, and those out of the
// order they were stored in; a neighbour keeps the old values throughout.
TEST_F(Store, FilesStoredAgainAreFoundAsIfStoredAnew) {
    using Json = nlohmann::ordered_json;
    struct Row {
        const char* name;
        Json before, after;
    };
    const std::vector<Row> rows = {
        {"the same values", {{"kw", {"alpha beta", "gamma"}}, {"n", 5}}, {{"kw", {"alpha beta", "gamma"}}, {"n", 5}}},
        {"a text changed in part", {{"kw", {"alpha beta"}}}, {{"kw", {"beta delta"}}}},
        {"more values", {{"kw", {"alpha"}}}, {{"kw", {"alpha", "beta", "gamma"}}, {"n", 7}}},
        {"fewer values", {{"kw", {"alpha", "beta", "gamma"}}, {"n", 3}}, {{"kw", {"gamma"}}}},
        {"no values left", {{"kw", {"alpha", "beta"}}, {"n", 3}}, Json::object()},
        {"a text becomes a number, a number a text", {{"a", "alpha"}, {"b", 5}}, {{"a", 5}, {"b", "alpha"}}},
        {"a number changed", {{"n", 5}}, {{"n", 7}}},
        {"a text under another key", {{"a", "alpha"}}, {{"b", "alpha"}}},
        {"a number given as text, then as number", {{"a", "12"}}, {{"a", 12}}},
        {"an empty text", {{"a", ""}, {"b", "beta"}}, {{"a", "beta"}, {"b", ""}}},
    };
    const std::vector<std::string> queries = {"",       "alpha",   "beta",  "gamma",   "delta",   "kw:alpha",
                                              "kw:beta", "kw:gamma", "a:alpha", "b:alpha", "a:beta",  "b:beta",
                                              "n=3",     "n=5",      "n=7",     "a=5",     "b=5",     "a=12",
                                              "a:12",    "12",       "name:f1", "f2",      "new"};
    const std::string fresh_db = (dir_ / "fresh.db").string();
    // The writer that made the index writes again, or a later writer.
    for (const bool later_writer : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (later_writer ? ", a later writer" : ""));
            fs::remove(db());
            fs::remove(fresh_db);
            auto store = open_sqlite_store(db(), Access::Create);
            store->upsert({outcome("/t/f1", Status::Imported, row.before), outcome("/t/f2", Status::Crashed, row.before),
                           outcome("/t/n", Status::Imported, row.before)});
            if (later_writer) store = open_sqlite_store(db(), Access::ReadWrite);
            const std::vector<Outcome> again = {outcome("/t/new", Status::Imported, row.after),
                                                outcome("/t/f2", Status::Imported, row.after),
                                                outcome("/t/f1", Status::Timeout, row.after)};
            store->upsert(again);
            auto fresh = open_sqlite_store(fresh_db, Access::Create);
            fresh->upsert({again[2], again[1], outcome("/t/n", Status::Imported, row.before), again[0]});
            for (const std::string& query : queries) EXPECT_EQ(found(*store, query), found(*fresh, query)) << query;
            EXPECT_EQ(store->lookup("/t/f1")->status, Status::Timeout);
            EXPECT_EQ(store->check().problems, std::vector<std::string>{});
        }
    }
}

TEST_P(Stores, ReadOnlyStoreReadsWhatTheWriterCommitted) {
    auto writer = open(Access::Create);
    writer->upsert({outcome("/t/a")});
    auto reader = open(Access::ReadOnly);
    EXPECT_TRUE(reader->lookup("/t/a"));
    writer->upsert({outcome("/t/b")});
    EXPECT_TRUE(reader->lookup("/t/b"));
    EXPECT_THROW(reader->upsert({outcome("/t/c")}), IndexError);
}

// A reader of its own sees whole batches only, while the writer goes on.
TEST_P(Stores, ReadersSeeWholeBatchesWhileTheWriterWrites) {
    constexpr int kBatches = 20, kBatch = 50;
    auto writer = open(Access::Create);
    auto reader = open(Access::ReadOnly);
    std::atomic<bool> done{false};
    std::thread writing([&] {
        for (int b = 0; b < kBatches; ++b) {
            std::vector<Outcome> batch;
            for (int i = 0; i < kBatch; ++i) {
                batch.push_back(outcome("/t/" + std::to_string(b) + "/" + std::to_string(i), Status::Imported,
                                        {{"keywords", {"word"}}}));
            }
            writer->upsert(batch);
        }
        done = true;
    });
    while (!done) {
        const uint64_t all = reader->count(parse_query(""));
        EXPECT_EQ(all % kBatch, 0u) << all;
    }
    writing.join();
    EXPECT_EQ(reader->count(parse_query("keywords:word")), uint64_t{kBatches * kBatch});
}

// Writers of one index are open at once and take turns a transaction at a
// time (here two in one process, on two threads); nothing either stores is
// lost.
TEST_P(Stores, WritersOfOneIndexTakeTurns) {
    auto first = open(Access::Create);
    auto second = open(Access::ReadWrite);
    constexpr int kBatches = 40;
    auto write = [](IndexStore& store, const std::string& dir) {
        for (int b = 0; b < kBatches; ++b) {
            store.upsert({outcome(dir + std::to_string(b) + "/a"), outcome(dir + std::to_string(b) + "/b")});
            if (b % 4 == 3) store.remove_tree(dir + std::to_string(b));
        }
    };
    std::thread one([&] { write(*first, "/one/"); });
    write(*second, "/two/");
    one.join();
    EXPECT_EQ(first->count(parse_query("")), uint64_t{2 * 2 * (kBatches - kBatches / 4)});
    EXPECT_EQ(second->check().problems, std::vector<std::string>{});
}

// A writer killed at any moment, mid-transaction most likely (its batches
// are large), leaves whole batches only, a sound index, no lock that stops
// the next writer and no writer on record.
TEST_P(Stores, AWriterKilledMidTransactionLeavesWholeBatches) {
    constexpr int kBatch = 2000;
    open(Access::Create).reset();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            try {
                const auto store = open(Access::ReadWrite);
                const auto mark = store->mark_writer("index", {"/k"});
                for (int b = 0;; ++b) {
                    std::vector<Outcome> batch;
                    for (int i = 0; i < kBatch; ++i) {
                        batch.push_back(outcome("/k/" + std::to_string(round) + "/" + std::to_string(b) + "/" +
                                                    std::to_string(i),
                                                Status::Imported, {{"keywords", {"killed"}}}));
                    }
                    store->upsert(batch);
                    if (b == 0 && ::write(ready[1], "x", 1) != 1) ::_exit(2);
                }
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer stored no batch";
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

        const auto store = open(Access::ReadWrite);
        const uint64_t files = store->count(parse_query("keywords:killed"));
        EXPECT_EQ(files % kBatch, 0u) << files;
        EXPECT_GE(files, uint64_t{kBatch} * (round + 1));
        EXPECT_EQ(store->check().problems, std::vector<std::string>{});
        EXPECT_EQ(store->writers().size(), 0u);
        store->upsert({outcome("/k/after")});
        EXPECT_TRUE(store->lookup("/k/after"));
        store->remove_tree("/k/after");
    }
}

// What a writer decided from an earlier reading does not undo what another
// stored since: an outcome of an earlier state of a file (an older change
// time) leaves the stored one, and guarded removals keep the files whose
// change time is at or after the guard.
TEST_P(Stores, LaterStatesAreKeptAgainstEarlierDecisions) {
    auto store = open(Access::Create);
    auto at = [](const std::string& path, int64_t ctime, const char* word) {
        Outcome o = outcome(path, Status::Imported, {{"keywords", {word}}});
        o.stamp.ctime_ns = ctime;
        return o;
    };
    struct Row {
        const char* name;
        std::function<void()> write;
        std::vector<std::string> stored;  // paths and words after it
    };
    const std::vector<Row> rows = {
        {"an earlier state's outcome is dropped", [&] { store->upsert({at("/t/f", 100, "new")}), store->upsert({at("/t/f", 50, "old")}); },
         {"/t/f new"}},
        {"the same state's outcome replaces", [&] { store->upsert({at("/t/f", 100, "first")}), store->upsert({at("/t/f", 100, "again")}); },
         {"/t/f again"}},
        {"a later state's outcome replaces", [&] { store->upsert({at("/t/f", 100, "old")}), store->upsert({at("/t/f", 150, "new")}); },
         {"/t/f new"}},
        {"a guarded tree removal keeps what changed from the guard on",
         [&] {
             store->upsert({at("/t/d/old", 99, "w"), at("/t/d/new", 100, "w"), at("/t/d/e/newer", 200, "w")});
             EXPECT_EQ(store->remove_tree("/t/d", RemovalGuard{100}), 1u);
         },
         {"/t/d/e/newer w", "/t/d/new w"}},
        {"guarded entry removals too",
         [&] {
             store->upsert({at("/t/old", 99, "w"), at("/t/new", 100, "w")});
             EXPECT_EQ(store->remove_entries("/t", {"old", "new"}, RemovalGuard{100}), 1u);
         },
         {"/t/new w"}},
        {"unguarded removals keep nothing",
         [&] {
             store->upsert({at("/t/d/x", 100, "w"), at("/t/y", 100, "w")});
             store->remove_tree("/t/d");
             store->remove_entries("/t", {"y"});
         },
         {}},
    };
    // The writer that made the index, and one of an index that holds files.
    for (const bool later_writer : {false, true}) {
        if (later_writer) store = open(Access::ReadWrite);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (later_writer ? ", a later writer" : ""));
            store->remove_tree("/t");
            row.write();
            std::vector<std::string> with_words;
            store->query(parse_query(""), 0, [&](const Found& f) {
                const auto line = nlohmann::json::parse(f.fields);
                with_words.push_back(f.path + " " + line.at("attributes").at("keywords").at(0).get<std::string>());
                return true;
            });
            EXPECT_EQ(with_words, row.stored);
            EXPECT_EQ(store->check().problems, std::vector<std::string>{});
        }
    }
}

// The commands open the store through the index module: it stores and reads
// back, and what it throws is caught by its type outside the module.
TEST_F(Store, TheIndexModuleOpensTheSameStore) {
    auto writer = open_index_store(store_location(db()), Access::Create);
    writer->upsert({outcome("/t/a.txt")});
    EXPECT_TRUE(open_sqlite_store(db(), Access::ReadOnly)->lookup("/t/a.txt"));
    EXPECT_THROW(open_index_store(store_location((dir_ / "missing.db").string()), Access::ReadOnly), IndexError);
}

TEST(PrivateModule, AMissingModuleOrSymbolIsNamed) {
    struct Row {
        const char* name;
        const char* module;
        const char* symbol;
        const char* message;
    };
    const Row rows[] = {
        {"no such module", "no-such-module.so", "metahost_open_sqlite_store",
         "metahost's module no-such-module.so cannot be loaded: "},
        {"no such symbol", "index-sqlite.so", "no_such_symbol", "metahost's module index-sqlite.so has no no_such_symbol"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            private_module_symbol(row.module, row.symbol);
            ADD_FAILURE() << "found";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(row.message, 0), 0u) << e.what();
        }
    }
}

// A module's entry is a C function: a store that cannot be opened is
// answered with null and the reason, never with an exception leaving it.
TEST_F(Store, AModuleEntryAnswersAFailureWithItsReason) {
    const auto open = reinterpret_cast<OpenStoreFunction>(
        private_module_symbol("index-sqlite.so", "metahost_open_sqlite_store"));
    std::string error;
    EXPECT_EQ(open((dir_ / "missing.db").string(), "", Access::ReadOnly, error), nullptr);
    EXPECT_NE(error.find("missing.db"), std::string::npos) << error;

    for (const bool std_exception : {true, false}) {
        SCOPED_TRACE(std_exception);
        std::string why = "left over";
        EXPECT_FALSE(at_module_entry(why, [&] {
            if (std_exception) throw std::runtime_error("the reason");
            throw 7;
        }));
        EXPECT_EQ(why, std_exception ? "the reason" : "");
    }
    std::string none;
    EXPECT_TRUE(at_module_entry(none, [] {}));
}

void sql(const std::string& file, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

int search_indexes(const std::string& file) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        const char* q = "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN "
                        "('attrs_by_number_key', 'attrs_by_text', 'files_by_status')";
        if (sqlite3_prepare_v2(db, q, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            n = sqlite3_column_int(s, 0);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

// A first index fills the empty index without its search indexes and makes
// them when its run ends. One killed before leaves them out: every search
// answers the same meanwhile, and the next writer makes them before it
// writes. An index that holds files keeps them while it is written.
TEST_F(Store, AFirstIndexMakesItsSearchIndexesAtItsEnd) {
    const std::vector<std::pair<std::string, uint64_t>> searches = {
        {"keywords:kept", 30}, {"n>=20", 10}, {"n<5", 5}, {"status:declined", 10}, {"name:f1*", 11}};
    const auto batch = [](int from, int to) {
        std::vector<Outcome> b;
        for (int i = from; i < to; ++i) {
            b.push_back(outcome("/t/f" + std::to_string(i), i % 3 == 0 ? Status::Declined : Status::Imported,
                                {{"keywords", {"kept", "w" + std::to_string(i)}}, {"n", i}}));
        }
        return b;
    };
    const auto answers_the_same = [&](IndexStore& store) {
        for (const auto& [query, files] : searches) EXPECT_EQ(store.count(parse_query(query)), files) << query;
    };

    {
        auto store = open_sqlite_store(db(), Access::Create);
        store->upsert(batch(0, 15));
        store->upsert(batch(15, 30));
        EXPECT_EQ(search_indexes(db()), 0) << "filled without them";
        answers_the_same(*store);
        store->finish_run();
        EXPECT_EQ(search_indexes(db()), 3);
        EXPECT_EQ(store->check().problems, std::vector<std::string>{});
        store->upsert(batch(30, 31));
        EXPECT_EQ(search_indexes(db()), 3);
    }

    fs::remove(db());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            auto store = open_sqlite_store(db(), Access::Create);
            store->upsert(batch(0, 30));
            ::kill(::getpid(), SIGKILL);  // before the store closes
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(search_indexes(db()), 0);
    answers_the_same(*open_sqlite_store(db(), Access::ReadOnly));
    for (const Access access : {Access::ReadWrite, Access::Create}) {
        if (access == Access::Create) sql(db(), "DROP INDEX attrs_by_text");
        auto store = open_sqlite_store(db(), access);
        EXPECT_EQ(search_indexes(db()), 3) << "made as the writer opens";
        answers_the_same(*store);
        EXPECT_EQ(store->check().problems, std::vector<std::string>{});
    }
}

// An index of version 2 kept numbers as doubles: the upgrade gives every
// number its exact key, from the text or, for a large number, from the
// stored line, and queries compare exactly.
TEST_F(Store, UpgradeFromDoublesKeepsNumbersExact) {
    const std::vector<std::pair<std::string, nlohmann::ordered_json>> values = {
        {"/t/2^53", 9007199254740992},    {"/t/2^53+1", 9007199254740993}, {"/t/text", "9007199254740993"},
        {"/t/-(2^53+1)", -9007199254740993}, {"/t/tenth", 0.1},           {"/t/uint64", UINT64_MAX},
    };
    {
        auto store = open_sqlite_store(db(), Access::Create);
        std::vector<Outcome> batch;
        for (const auto& [path, n] : values) batch.push_back(outcome(path, Status::Imported, {{"n", n}, {"w", "x"}}));
        store->upsert(batch);
    }
    std::string lines;
    open_sqlite_store(db(), Access::ReadOnly)->query(parse_query(""), 0, [&](const Found& f) {
        lines += stored_line(f.path, f.fields) + "\n";
        return true;
    });
    testsupport::store_whole_lines(db(), lines);
    // What version 2 stored: each number as the double nearest to it.
    sql(db(), "DROP INDEX attrs_by_number_key; CREATE INDEX attrs_by_number ON attrs(key, num) WHERE num IS NOT NULL; "
              "UPDATE attrs SET num = CAST(coalesce(text, (SELECT json_extract(f.json, '$.attributes.n') FROM files f "
              "WHERE f.id = attrs.file)) AS REAL) WHERE number IS NOT NULL; "
              "ALTER TABLE attrs DROP COLUMN number; ALTER TABLE files DROP COLUMN indexed_ns; DROP TABLE roots; "
              "PRAGMA user_version = 2;");
    auto store = open_sqlite_store(db(), Access::Create);
    const auto paths = [&](const std::string& text) {
        std::vector<std::string> out;
        store->query(parse_query(text), 0, [&](const Found& f) {
            out.push_back(f.path.substr(3));
            return true;
        });
        return out;
    };
    using Paths = std::vector<std::string>;
    EXPECT_EQ(paths("n=9007199254740993"), (Paths{"2^53+1", "text"}));
    EXPECT_EQ(paths("n=9007199254740992"), Paths{"2^53"});
    EXPECT_EQ(paths("n=-9007199254740993"), Paths{"-(2^53+1)"});
    EXPECT_EQ(paths("n=0.1"), Paths{"tenth"});
    EXPECT_EQ(paths("n=18446744073709551615"), Paths{"uint64"});
    EXPECT_EQ(paths("w=x").size(), values.size());
    EXPECT_EQ(store->check().problems, std::vector<std::string>{});
}

// index --check reads files, values and words side by side: damage is found
// wherever it lies, at the first row of a table, between rows, at the last.
TEST_F(Store, CheckFindsEachKindOfDamage) {
    using Problems = std::vector<std::string>;
    // Three files, ids 1 to 3, each with three values: its name and two texts
    // (word rows (id << 20) | seq).
    const std::pair<const char*, Problems> rows[] = {
        {"DROP TRIGGER files_gone; DELETE FROM files WHERE id = 1", {"3 values of files that are gone"}},
        {"DROP TRIGGER files_gone; DELETE FROM files WHERE id = 2", {"3 values of files that are gone"}},
        {"DROP TRIGGER files_gone; DELETE FROM files WHERE id = 3", {"3 values of files that are gone"}},
        {"DELETE FROM attrs WHERE seq = 0 AND file IN (1, 3)", {"2 files without their name"}},
        {"UPDATE files SET importer_state = 99 WHERE id = 2", {"1 files without their importer's identity"}},
        {"UPDATE attrs SET key = 99 WHERE file = 3 AND seq = 2", {"1 values without their key"}},
        {"UPDATE files SET status = 7 WHERE id = 1; UPDATE files SET status = -1 WHERE id = 3",
         {"2 files with an unknown outcome"}},
        {"INSERT INTO words(words, rowid, text) VALUES('delete', (1 << 20) | 0, 'a'), "
         "('delete', (2 << 20) | 1, 'one'), ('delete', (3 << 20) | 2, 'two')",
         {"3 texts missing from the word index"}},
        {"INSERT INTO words(rowid, text) VALUES(5, 'x'), ((2 << 20) | 7, 'x'), (9 << 20, 'x')",
         {"3 words of values that are gone"}},
        {"INSERT INTO words(words, rowid, text) VALUES('delete', (2 << 20) | 1, 'one'); "
         "INSERT INTO words(rowid, text) VALUES((2 << 20) | 3, 'one')",
         {"1 texts missing from the word index", "1 words of values that are gone"}},
        // A place past the word index's limit names another value's word.
        {"DROP TRIGGER attrs_gone; UPDATE attrs SET seq = seq + (1 << 20) WHERE file = 1 AND seq = 2",
         {"1 texts missing from the word index", "1 words of values that are gone"}},
        {"UPDATE files SET fields = 'x' WHERE id = 2", {"1 files whose stored line is damaged"}},
    };
    for (const auto& [damage, problems] : rows) {
        SCOPED_TRACE(damage);
        fs::remove(db());
        {
            auto store = open_sqlite_store(db(), Access::Create);
            store->upsert({outcome("/t/a", Status::Imported, {{"k", {"one", "two"}}}),
                           outcome("/t/b", Status::Imported, {{"k", {"one", "two"}}}),
                           outcome("/t/c", Status::Imported, {{"k", {"one", "two"}}})});
            ASSERT_EQ(store->check().problems, Problems{});
        }
        sql(db(), damage);
        const CheckReport report = open_sqlite_store(db(), Access::ReadOnly)->check();
        EXPECT_EQ(report.problems, problems);
    }
}

// The database's own check reads each index once against its table: an
// index that lost the change of a row is found; an index this program did
// not make gets SQLite's whole integrity check, which finds the same.
TEST_F(Store, CheckFindsIndexesThatDoNotHoldTheirRows) {
    const std::string partial = "CREATE INDEX files_by_status ON files(status) WHERE status = 99";
    const std::string whole = "CREATE INDEX files_by_status ON files(status)";
    const auto define = [&](const std::string& index) {
        sql(db(), ("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = '" + index +
                   "' WHERE name = 'files_by_status'")
                      .c_str());
    };
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "as made" : "changed");
        fs::remove(db());
        open_sqlite_store(db(), Access::Create)->upsert({outcome("/t/a"), outcome("/t/b"), outcome("/t/c")});
        define(partial);  // while the index holds no rows, a change of status leaves its entry as it was
        sql(db(), "UPDATE files SET status = 2 WHERE id = 2");
        define(ours ? whole : "CREATE INDEX files_by_status ON files(status, size)");
        const CheckReport report = open_sqlite_store(db(), Access::ReadOnly)->check();
        ASSERT_FALSE(report.problems.empty());
        if (ours) {
            EXPECT_EQ(report.problems,
                      std::vector<std::string>{"database: index files_by_status does not hold the rows of its table"});
        }
        for (const std::string& p : report.problems) EXPECT_TRUE(p.starts_with("database: ")) << p;
    }
}

// An index whose entries are out of order holds the right rows but is not
// searched right: the keys' index built in another order than the one
// SQLite reads it in is found.
TEST_F(Store, CheckFindsAnIndexOutOfOrder) {
    open_sqlite_store(db(), Access::Create)->upsert({outcome("/t/a", Status::Imported, {{"B", 1}, {"a", 2}})});
    const auto collate = [&](const char* from, const char* to) {
        sql(db(), (std::string("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, '") + from +
                   "', '" + to + "') WHERE name = 'keys'")
                      .c_str());
    };
    collate("UNIQUE", "UNIQUE COLLATE NOCASE");
    sql(db(), "REINDEX keys");  // "a" before "B"
    collate("UNIQUE COLLATE NOCASE", "UNIQUE");
    EXPECT_EQ(open_sqlite_store(db(), Access::ReadOnly)->check().problems,
              std::vector<std::string>{"database: index sqlite_autoindex_keys_1 is out of order"});
}

TEST_F(Store, RefusesWhatIsNotOurs) {
    struct Row {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"text file", [](const std::string& f) { std::ofstream(f) << "just some text, long enough to be a header......"; },
         "not an index database"},
        {"another program's database", [](const std::string& f) { sql(f, "CREATE TABLE t(x);"); },
         "not a metahost index"},
        {"newer version",
         [](const std::string& f) {
             sql(f, (std::string("PRAGMA application_id = ") + std::to_string(kApplicationId) + "; PRAGMA user_version = " + std::to_string(kSchemaVersion + 1) +
                     "; CREATE TABLE files(x);").c_str());
         },
         "made by a newer metahost"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(db());
        row.make(db());
        const std::string before = [&] {
            std::ifstream in(db(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        const size_t descriptors = testsupport::open_descriptor_count();
        for (Access access : {Access::Create, Access::ReadWrite, Access::ReadOnly}) {
            try {
                open_sqlite_store(db(), access);
                ADD_FAILURE() << "opened";
            } catch (const IndexError& e) {
                EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(testsupport::open_descriptor_count(), descriptors) << "a refused open left a descriptor open";
        std::ifstream in(db(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before) << "the file was changed";
    }
}

}  // namespace
}  // namespace metahost::index
