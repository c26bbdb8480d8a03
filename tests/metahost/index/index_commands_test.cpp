// metahost index, search and forget through the built program: change
// detection on re-runs, stored failures, the output of search, where the
// index lives, and bad databases.
#include <sqlite3.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <random>
#include <regex>
#include <set>
#include <thread>
#include <sstream>

#include "e2e/run_metahost.h"
#include "store_sqlite/sqlite_store.h"
#include "store_sqlite/writer_record.h"
#include "support/whole_lines.h"

namespace e2e {
namespace {

using metahost::index::Access;
using metahost::index::open_sqlite_store;
using nlohmann::json;

struct Counts {
    int fresh = -1, changed = -1, unchanged = -1, removed = -1;
    bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Counts& c) {
    return o << c.fresh << " new, " << c.changed << " changed, " << c.unchanged << " unchanged, " << c.removed
             << " removed";
}

// The summary's counts; none unless it begins with the files walked, which
// are the new, changed and unchanged ones.
Counts counts_of(const Ran& r) {
    static const std::regex summary(
        "metahost: (\\d+) files? in [0-9.]+ s: (\\d+) new, (\\d+) changed, (\\d+) unchanged, (\\d+) removed");
    std::smatch m;
    if (!std::regex_search(r.err, m, summary)) return {};
    const Counts c{std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
    if (std::stoi(m[1]) != c.fresh + c.changed + c.unchanged) return {};
    return c;
}

void sql(const std::string& file, const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

int sql_int(const std::string& file, const std::string& query) {
    sqlite3* db = nullptr;
    int value = -1;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            value = sqlite3_column_int(s, 0);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return value;
}

void set_mtime(const fs::path& p, time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

class Index : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        db_ = (base_ / "index.db").string();
        plugins_ = kTestPlugins;
    }

    Ran index(std::vector<std::string> extra = {}, const std::string& db = "") {
        std::vector<std::string> args = {"index", "--db", db.empty() ? db_ : db, "--in-process", "-j", "1", "--plugins",
                                         plugins_};
        args.insert(args.end(), extra.begin(), extra.end());
        if (extra.empty()) args.push_back(dir_.string());
        return nobody_ ? run_without_root(args) : run(args);
    }
    // From now on index runs as the unprivileged user when the tests run as
    // root, with its index in a directory that user may write.
    void index_without_root() {
        const fs::path shared = base_ / "shared";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all);
        db_ = (shared / "index.db").string();
        nobody_ = true;
    }
    Ran search(std::vector<std::string> query, const std::string& db = "") {
        std::vector<std::string> args = {"search", "--db", db.empty() ? db_ : db, "--json"};
        args.insert(args.end(), query.begin(), query.end());
        return run(args);
    }
    // What a fresh index of the tree as it is now holds.
    std::string clean_content() {
        const std::string fresh = (fs::path(db_).parent_path() / "clean.db").string();
        fs::remove(fresh);
        EXPECT_EQ(index({}, fresh).status, 0);
        return search({}, fresh).out;
    }
    void tree() {
        write("one.txt", "one\n");
        write("two.txt", "two\n");
        write("raise.txt", "raise\n");
        write("d/a.txt", "a\n");
        write("d/b.txt", "b\n");
        write("d/e/c.txt", "c\n");
    }

    std::string db_;
    std::string plugins_;
    bool nobody_ = false;
};

// The lines of `text` that hold `part`.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
}

void put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

struct ChangeRow {
    const char* name;
    std::function<void(const fs::path& dir)> change;
    Counts expected;
};

TEST_F(Index, ReRunsImportOnlyWhatChanged) {
    const std::vector<ChangeRow> rows = {
        {"nothing", [](const fs::path&) {}, {0, 0, 6, 0}},
        {"touch", [](const fs::path& d) { set_mtime(d / "one.txt", 1'000'000); }, {0, 1, 5, 0}},
        {"rewrite", [](const fs::path& d) { put(d / "one.txt", "something longer\n"); }, {0, 1, 5, 0}},
        {"same-size rewrite, modification time kept",
         [](const fs::path& d) {
             struct stat st{};
             ::stat((d / "two.txt").c_str(), &st);
             put(d / "two.txt", "TWO\n");
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, (d / "two.txt").c_str(), times, 0);
         },
         {0, 1, 5, 0}},
        {"rename", [](const fs::path& d) { fs::rename(d / "one.txt", d / "uno.txt"); }, {1, 0, 5, 1}},
        {"delete", [](const fs::path& d) { fs::remove(d / "d/a.txt"); }, {0, 0, 5, 1}},
        {"delete a tree", [](const fs::path& d) { fs::remove_all(d / "d"); }, {0, 0, 3, 3}},
        {"new file", [](const fs::path& d) { put(d / "d/e/new.txt", "new\n"); }, {1, 0, 6, 0}},
        {"file becomes a directory",
         [](const fs::path& d) {
             fs::remove(d / "two.txt");
             put(d / "two.txt/inner.txt", "inner\n");
         },
         {1, 0, 5, 1}},
    };
    for (const ChangeRow& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir_);
        fs::remove(db_);
        fs::create_directories(dir_);
        tree();
        const Ran first = index();
        ASSERT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(counts_of(first), (Counts{6, 0, 0, 0}));
        row.change(dir_);
        const Ran again = index();
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(counts_of(again), row.expected) << again.err;
        EXPECT_EQ(search({}).out, clean_content());
    }
}

// The importer's identity is its manifest's and module's contents: touching
// them changes nothing, other contents bring its files in again.
// A part of the tree that cannot be looked at for a moment keeps what is
// stored for it: said once per path with the reason, exit status 1; once it
// can be read again the index is what a fresh run makes.
TEST_F(Index, WhatCannotBeReadNowKeepsItsStoredFiles) {
    index_without_root();
    const std::string denied = "cannot be read now (Permission denied)";
    struct Row {
        const char* name;
        const char* dir;  // made so
        fs::perms perms;
        uint64_t unchanged;
        std::vector<std::string> said;  // each followed by the files kept
    };
    const Row rows[] = {
        {"a directory that cannot be listed", "d", fs::perms::none, 3, {"d: " + denied + "; 3 stored files"}},
        {"a directory whose entries cannot be stat'ed", "d", fs::perms::owner_read | fs::perms::others_read, 3,
         {"d/a.txt: " + denied + "; 1 stored file", "d/b.txt: " + denied + "; 1 stored file",
          "d/e: " + denied + "; 1 stored file"}},
        {"the root", "", fs::perms::none, 0, {": " + denied + "; 6 stored files"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir_);
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        fs::create_directories(dir_);
        tree();
        ASSERT_EQ(index().status, 0);
        const auto last_complete_run = [&] {
            return json::parse(run({"status", "--db", db_, "--json"}).out)["roots"][0]["last_complete_run"];
        };
        const json complete = last_complete_run();
        const fs::path faulty = path(row.dir);
        fs::permissions(faulty, row.perms);
        const Ran r = index();
        fs::permissions(faulty, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(last_complete_run(), complete) << "a run that could not look at all of its root is not complete";
        EXPECT_EQ(counts_of(r), (Counts{0, 0, static_cast<int>(row.unchanged), 0})) << r.err;
        const auto said = lines_with(r.err, "cannot be read now");
        ASSERT_EQ(said.size(), row.said.size()) << r.err;
        for (size_t i = 0; i < said.size(); ++i) {
            EXPECT_NE(said[i].find(dir_.string() + (*row.dir ? "/" : "") + row.said[i]), std::string::npos) << said[i];
        }
        EXPECT_NE(r.err.find(std::to_string(6 - row.unchanged) + " kept"), std::string::npos) << r.err;
        EXPECT_EQ(run({"search", "--db", db_, "--count"}).out, "6\n");
        const Ran healed = index();
        EXPECT_EQ(healed.status, 0) << healed.err;
        EXPECT_EQ(counts_of(healed), (Counts{0, 0, 6, 0})) << healed.err;
        EXPECT_EQ(search({}).out, clean_content());
    }
}

// A root that is gone, or empty where files are stored (a drive not
// mounted), is an error naming it, and what is stored under it stays until
// forget, or --prune for an empty one; index and watch alike.
TEST_F(Index, AMissingOrEmptiedRootKeepsItsStoredFiles) {
    const std::string root = dir_.string();
    const std::string elsewhere = (base_ / "elsewhere").string();
    struct Row {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> args;  // after the index options
        int status;
        const char* said;
        int stored;  // files stored after it
    };
    const Row rows[] = {
        {"never there", [] {}, {root + "/nowhere"}, 1, "/nowhere: No such file or directory; what the index holds", 6},
        {"moved away", [&] { fs::rename(dir_, elsewhere); }, {root}, 1, ": No such file or directory", 6},
        {"moved away, and another root that is there",
         [&] { fs::rename(dir_ / "d", elsewhere); },
         {root + "/d", root + "/two.txt"},
         1,
         "/d: No such file or directory",
         6},
        {"emptied", [&] { fs::remove_all(dir_), fs::create_directory(dir_); }, {root}, 1,
         ": empty, but the index holds files under it", 6},
        {"emptied, with --prune", [&] { fs::remove_all(dir_), fs::create_directory(dir_); }, {"--prune", root}, 0,
         "6 removed", 0},
        {"a file of it gone", [&] { fs::remove(dir_ / "d/a.txt"); }, {root}, 0, "1 removed", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir_);
        fs::remove_all(elsewhere);
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        fs::create_directories(dir_);
        tree();
        ASSERT_EQ(index().status, 0);
        row.change();
        const Ran r = index(row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
        EXPECT_EQ(run({"search", "--db", db_, "--count"}).out, std::to_string(row.stored) + "\n");
        if (row.status == 0 || row.args.size() > 1) continue;
        // The watch refuses the same roots, and stores nothing.
        std::vector<std::string> watch = {"watch", "--db", db_, "--in-process", "--plugins", plugins_};
        watch.insert(watch.end(), row.args.begin(), row.args.end());
        const Ran w = run(watch);
        EXPECT_EQ(w.status, 1) << w.err;
        EXPECT_NE(w.err.find("cannot watch " + root), std::string::npos) << w.err;
        EXPECT_NE(w.err.find(row.said), std::string::npos) << w.err;
        EXPECT_EQ(run({"search", "--db", db_, "--count"}).out, "6\n");
    }
    // What forget removes.
    fs::remove_all(dir_);
    EXPECT_EQ(index().status, 1);
    EXPECT_EQ(run({"forget", "--db", db_, root}).status, 0);
    EXPECT_EQ(run({"search", "--db", db_, "--count"}).out, "0\n");
}

TEST_F(Index, ImporterChangeIsDetectedByContent) {
    const fs::path mine = base_ / "plugins";
    fs::create_directories(mine);
    for (const char* f : {"scripted_importer.importer.json", "scripted_importer.so"}) {
        fs::copy_file(fs::path(kTestPlugins) / f, mine / f);
    }
    plugins_ = mine.string();
    tree();
    ASSERT_EQ(index().status, 0);
    set_mtime(mine / "scripted_importer.so", 2'000'000);
    set_mtime(mine / "scripted_importer.importer.json", 2'000'000);
    EXPECT_EQ(counts_of(index()), (Counts{0, 0, 6, 0}));
    std::ofstream(mine / "scripted_importer.importer.json", std::ios::app) << "\n";
    EXPECT_EQ(counts_of(index()), (Counts{0, 6, 0, 0}));
    EXPECT_EQ(counts_of(index()), (Counts{0, 0, 6, 0}));
}

TEST_F(Index, FailuresAreStoredAndTriedAgainOnlyOnChange) {
    tree();
    fs::create_symlink(base_ / "nowhere", path("dangling"));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // skipped, not a failure
    const Ran first = index();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find(" 0 removed; 5 imported, 1 error, 1 unreadable; 1 skipped\n"), std::string::npos) << first.err;
    EXPECT_EQ(search({"status:error"}).line_for("raise.txt").at("error").at("name"), "ScriptedError");
    EXPECT_EQ(search({"status:unreadable"}).line_for("dangling").at("detail"), "dangling symbolic link");
    EXPECT_EQ(counts_of(index()), (Counts{0, 0, 7, 0}));
    set_mtime(path("raise.txt"), 3'000'000);
    EXPECT_EQ(counts_of(index()), (Counts{0, 1, 6, 0}));
}

TEST_F(Index, SearchJsonIsTheImportLineWithSizeAndMtime) {
    tree();
    write("notes/x.dbgnotes", "name: parser crash on empty input\n");
    set_mtime(path("one.txt"), 1'000'000);
    ASSERT_EQ(index().status, 0);
    const Ran imported = run({"import", "--json", "--plugins", plugins_, dir_.string()});
    EXPECT_EQ(search({}).out, imported.out);
    const std::string one = search({"name:one.txt"}).out;
    EXPECT_EQ(one.substr(0, one.find(",\"content_type\"")),
              "{\"path\":\"" + path("one.txt").string() + "\",\"size\":4,\"mtime\":\"1970-01-12T13:46:40.000000000Z\"");

    EXPECT_EQ(run({"search", "--db", db_, "--count", "first_line:one", "OR", "first_line:two"}).out, "2\n");
    std::vector<std::string> many = {"search", "--db", db_, "--count", "first_line=two"};
    for (int i = 0; i < 1000; ++i) many.insert(many.end(), {"OR", "-name:" + std::to_string(i), "first_line=" + std::to_string(i)});
    EXPECT_EQ(run(many).out, "1\n");
    EXPECT_EQ(run({"search", "--db", db_, "--json", "--limit", "2"}).lines().size(), 2u);
    const fs::path relative = fs::relative(path("d"), fs::current_path());
    EXPECT_EQ(run({"search", "--db", db_, "--count", "path:" + relative.string()}).out, "3\n");
    EXPECT_EQ(run({"search", "--db", db_, "--count", "-path:" + relative.string()}).out, "4\n");
}

// The paths forms give each path's exact bytes, a line feed in a name
// included; the long form is the listing without the fields a file lacks.
TEST_F(Index, SearchPrintsPathsOrTheLongListing) {
    write("a\nb.txt", "one\n");
    write("bad\xff.bin", std::string(300, '\0'));
    set_mtime(path("bad\xff.bin"), 1'000'000);
    write("d/c.txt", "c\n");
    ASSERT_EQ(index().status, 0);
    const std::string a = path("a\nb.txt").string(), bad = path("bad\xff.bin").string(), c = path("d/c.txt").string();
    EXPECT_EQ(run({"search", "--db", db_}).out, a + "\n" + bad + "\n" + c + "\n");
    EXPECT_EQ(run({"search", "--db", db_, "-0"}).out, a + '\0' + bad + '\0' + c + '\0');
    EXPECT_EQ(run({"search", "--db", db_, "--print0", "name:c.txt"}).out, c + '\0');
    EXPECT_EQ(run({"search", "--db", db_, "--long", "size=300"}).out,
              path("bad").string() + "\\xff.bin\n"
              "  content type: application/octet-stream\n"
              "  status: unsupported\n"
              "  size: 300\n"
              "  mtime: 1970-01-12T13:46:40.000000000Z\n");
    const std::string listing = run({"search", "--db", db_, "--long", "name:c.txt"}).out;
    EXPECT_EQ(listing.substr(0, listing.find("  size:")),
              c + "\n  content type: text/plain\n  importer: scripted_importer\n  status: imported\n");
}

// Every reader of the index says when its answer could not be written, and
// fails: a full disk is never an answer.
TEST_F(Index, AnswersThatCannotBeWrittenAreFailures) {
    write("a.txt", "a\n");
    ASSERT_EQ(index().status, 0);
    const auto full = [] { ::dup2(::open("/dev/full", O_WRONLY), 1); };
    const std::string file = path("a.txt").string();
    const std::pair<std::vector<std::string>, const char*> rows[] = {
        {{"search", "--db", db_}, "the results"},
        {{"search", "--db", db_, "--count"}, "the results"},
        {{"info", "--db", db_, file}, "the answer"},
        {{"status", "--db", db_}, "the status"},
        {{"index", "--check", "--db", db_}, "the check"},
    };
    for (const auto& [args, what] : rows) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Ran r = run(args, {}, full);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("metahost: writing ") + what + " failed: No space left on device\n");
    }
}

// -0 is the flag only as a word of its own: -0x is a negated term.
TEST_F(Index, SearchTakesOneFormAndMinusZeroOnlyAlone) {
    write("one.txt", "one\n");
    write("0x", "two\n");
    ASSERT_EQ(index().status, 0);
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"--json", "--long"}, {"-0", "--count"}, {"--json", "-0"}, {"--long", "--print0"}}) {
        std::vector<std::string> args = {"search", "--db", db_};
        args.insert(args.end(), extra.begin(), extra.end());
        const Ran r = run(args);
        EXPECT_EQ(r.status, 2) << extra.front() << " " << extra.back();
        EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(run({"search", "--db", db_, "-0x"}).out, path("one.txt").string() + "\n");
    EXPECT_EQ(run({"search", "-0", "--db", db_, "-0x"}).out, path("one.txt").string() + '\0');
}

TEST_F(Index, MalformedQueryExitsTwoSayingWhereAndWhat) {
    tree();
    ASSERT_EQ(index().status, 0);
    const Ran r = run({"search", "--db", db_, "size>3", "OR"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("malformed query: at character 10: expected a term after OR"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  size>3 OR\n           ^"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // A value or operator a built-in key does not take, where it stands.
    const std::pair<const char*, const char*> values[] = {
        {"size>1.5m", "at character 6: expected a size for size"},
        {"mtime<=yesterday", "at character 8: expected a time for mtime"},
        {"status:x mtime:2024", "at character 15: expected one of = != < <= > >= after mtime"},
        {"\"\"=1", "at character 2: expected a key between the quotes"},
    };
    for (const auto& [query, message] : values) {
        const Ran bad = run({"search", "--db", db_, query});
        EXPECT_EQ(bad.status, 2) << query;
        EXPECT_NE(bad.err.find(message), std::string::npos) << bad.err;
    }
    const Ran typo = run({"search", "--db", db_, "--jsn", "x"});
    EXPECT_EQ(typo.status, 2);
    EXPECT_NE(typo.err.find("unknown option --jsn"), std::string::npos) << typo.err;
}

struct NegatedRow {
    const char* word;
    const char* count;
};

// Words that start like an option are terms: only the search's own options
// are options, and -h only as a word of its own.
TEST_F(Index, NegatedWordsThatLookLikeOptionsAreTerms) {
    tree();
    write("hello.txt", "hi\n");
    write("j5", "j\n");
    ASSERT_EQ(index().status, 0);
    const std::vector<NegatedRow> rows = {
        {"-hello", "7\n"}, {"-height:5", "8\n"}, {"-j5", "7\n"}, {"-q", "8\n"}, {"-name:hello.txt", "7\n"},
    };
    for (const NegatedRow& row : rows) {
        SCOPED_TRACE(row.word);
        const Ran r = run({"search", "--db", db_, "--count", row.word});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.count);
        EXPECT_EQ(run({"search", row.word, "--db", db_, "--count"}).out, row.count);
    }
    for (const char* help : {"-h", "--help"}) {
        const Ran r = run({"search", "--db", db_, help});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Usage: metahost search"), std::string::npos) << r.out;
    }
    const Ran typo = run({"search", "--db", db_, "--x"});
    EXPECT_EQ(typo.status, 2);
    EXPECT_NE(typo.err.find("unknown option --x"), std::string::npos) << typo.err;
}

// info takes each FILE as the walk stored it, from wherever it is run.
TEST_F(Index, InfoShowsWhatIsStoredOfEachFileByAnyPath) {
    tree();
    ASSERT_EQ(index().status, 0);
    const auto in_d = [&] {
        if (::chdir(path("d").c_str()) != 0) ::_exit(99);
    };
    const Ran r = run({"info", "--db", db_, "a.txt", "./e/../e/c.txt", "missing.txt"}, {}, in_d);
    EXPECT_EQ(r.status, 1) << "a file is not indexed";
    const std::regex block(path("d/a.txt").string() +
                           "\n  content type: text/plain\n  importer: scripted_importer\n  status: imported\n"
                           "  size: 2\n  mtime: [0-9-]+T[0-9:.]+Z\n  importer identity: sha256:[0-9a-f]{64}\n"
                           "  indexed: [0-9-]+T[0-9:.]+Z\n  content_type_seen: \"text/plain\"\n  first_line: \"a\"\n(.|\n)*");
    EXPECT_TRUE(std::regex_match(r.out, block)) << r.out;
    EXPECT_NE(r.out.find("\n" + path("d/e/c.txt").string() + "\n  content type:"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n" + path("d/missing.txt").string() + ": not indexed\n")) << r.out;

    const Ran j = run({"info", "--db", db_, "--json", path("one.txt").string()});
    EXPECT_EQ(j.status, 0) << j.err;
    std::string stored = search({"name:one.txt"}).out;
    stored.resize(stored.size() - 2);  // its '}' and line feed
    EXPECT_TRUE(j.out.starts_with(stored + ",\"importer_identity\":\"sha256:")) << j.out;
    EXPECT_TRUE(std::regex_search(j.out, std::regex(",\"indexed\":\"[0-9-]+T[0-9:.]+Z\",\"in_index\":true\\}\n$"))) << j.out;
    EXPECT_EQ(run({"info", "--db", db_, "--json", "none"}, {}, in_d).out,
              "{\"path\":\"" + path("d/none").string() + "\",\"in_index\":false}\n");
}

// In a child, before metahost starts: `dir` becomes read-only in a mount
// namespace of the child's own. Exits 77 where that cannot be arranged (no
// CAP_SYS_ADMIN, as in an unprivileged container).
void read_only_mount(const std::string& dir) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::_exit(77);
    }
}

// A snapshot of an index (its file, and the WAL a writer had not yet
// checkpointed, without the shared memory file) on a read-only mount or in a
// directory the reader cannot write is searched and checked without writing;
// when the WAL cannot be read the reader says once that the latest changes
// may be missing.
TEST_F(Index, ASnapshotIsReadWhereNothingCanBeWritten) {
    tree();
    ASSERT_EQ(index().status, 0);
    // A writer that has not checkpointed: one file forgotten, in the WAL only.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA wal_autocheckpoint = 0; DELETE FROM files WHERE id IN "
                           "(SELECT file FROM attrs WHERE seq = 0 AND text = 'one.txt');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const fs::path snap = base_ / "snap";
    fs::create_directories(snap);
    const std::string copy = (snap / "index.db").string();
    fs::copy_file(db_, copy);
    const std::string wal = slurp(db_ + "-wal");
    sqlite3_close(writer);
    ASSERT_FALSE(wal.empty());
    testsupport::open_to_others(snap);
    struct Row {
        const char* name;
        bool with_wal;
        bool mounted;  // else run as nobody, who cannot write the directory
    };
    const Row rows[] = {{"read-only mount", false, true},
                        {"read-only mount with a WAL", true, true},
                        {"unwritable directory", false, false},
                        {"unwritable directory with a WAL", true, false}};
    const std::string stale = "metahost: " + copy + ": read without " + copy +
                              "-wal, which cannot be read from here: the latest changes may be missing\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(copy + "-wal");
        if (row.with_wal) {
            std::ofstream(copy + "-wal", std::ios::binary) << wal;
            fs::permissions(copy + "-wal", fs::perms::owner_read | fs::perms::owner_write);
        }
        fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const std::vector<std::vector<std::string>> commands = {{"search", "--db", copy, "--count"},
                                                                {"index", "--check", "--db", copy}};
        for (const auto& command : commands) {
            const Ran r = row.mounted ? run(command, {}, [&] { read_only_mount(snap.string()); })
                                      : run_without_root(command);
            if (r.status == 77) GTEST_SKIP() << "no private read-only mount here (needs CAP_SYS_ADMIN)";
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, row.with_wal ? stale : "") << r.err;
            if (command[0] == "search") {
                EXPECT_EQ(r.out, "6\n");
            }
        }
        EXPECT_FALSE(fs::exists(copy + "-shm"));
    }
}

// info, search and status read an index that they may not write, and make none.
TEST_F(Index, ReadersReadWhatTheyCannotWriteAndMakeNoIndex) {
    tree();
    ASSERT_EQ(index().status, 0);
    fs::permissions(db_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_, fs::perms::all);
    const Ran info = run_without_root({"info", "--db", db_, path("one.txt").string()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  status: imported\n"), std::string::npos) << info.out;
    EXPECT_EQ(run_without_root({"search", "--db", db_, "--count"}).out, "6\n");
    const Ran status = run_without_root({"status", "--db", db_});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("  files: 6\n"), std::string::npos) << status.out;
    // The writers' record may be closed to such a reader: then status says so.
    EXPECT_TRUE(std::regex_search(status.out, std::regex("\nwriters: (none running|cannot be told \\(.+\\))\n$")))
        << status.out;
    // A reader that could write has left a WAL file: read through it.
    ASSERT_EQ(run({"status", "--db", db_}).status, 0);
    EXPECT_EQ(run_without_root({"status", "--db", db_}).out, status.out);
    const std::string none = (base_ / "none.db").string();
    for (const Ran& r : {run({"info", "--db", none, "x"}), run({"search", "--db", none}), run({"status", "--db", none})}) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("no index at"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(none));
}

// status sums the index up: counts by outcome, importer and the ten
// content types with most files, the roots of complete runs, and writers.
TEST_F(Index, StatusSumsUpTheIndexItsRootsAndItsWriters) {
    tree();
    for (const char* name : {"a.c", "b.py", "c.html", "d.css", "e.xml", "f.md", "g.sh", "h.pdf", "i.png", "j.tex",
                             "k.rb", "l.rb"}) {
        write(std::string("types/") + name, "x\n");
    }
    ASSERT_EQ(index().status, 0);
    ASSERT_EQ(index({path("d").string()}).status, 0);
    const json j = json::parse(run({"status", "--db", db_, "--json"}).out);
    EXPECT_EQ(j["index"], db_);
    EXPECT_EQ(j["version"], metahost::index::kSchemaVersion);
    EXPECT_EQ(j["files"], 18);
    EXPECT_EQ(j["by_status"]["imported"], 15);
    EXPECT_EQ(j["by_status"]["unsupported"], 2);
    EXPECT_EQ(j["by_status"]["error"], 1);
    EXPECT_EQ(j["by_status"]["crashed"], 0);
    EXPECT_EQ(j["by_importer"][0], json({{"importer", "scripted_importer"}, {"files", 16}}));
    EXPECT_EQ(j["by_importer"][1], json({{"importer", nullptr}, {"files", 2}}));
    EXPECT_EQ(j["by_content_type"].size(), 10u);
    EXPECT_EQ(j["by_content_type"][0], json({{"content_type", "text/plain"}, {"files", 6}}));
    EXPECT_EQ(j["by_content_type"][1]["files"], 2) << "the two .rb files";
    EXPECT_EQ(j["content_types"], 12);
    ASSERT_EQ(j["roots"].size(), 2u);
    EXPECT_EQ(j["roots"][0]["path"], dir_.string());
    EXPECT_EQ(j["roots"][0]["files"], 18);
    EXPECT_EQ(j["roots"][1]["path"], path("d").string());
    EXPECT_EQ(j["roots"][1]["files"], 3);
    EXPECT_GT(j["roots"][1]["last_complete_run"].get<std::string>(), j["roots"][0]["last_complete_run"].get<std::string>());
    EXPECT_EQ(j["writers"], json::array());

    const metahost::index::WriterRecord watch(db_, "watch", {dir_.string()});
    const Ran text = run({"status", "--db", db_});
    EXPECT_EQ(text.status, 0) << text.err;
    const std::regex expected("index: " + db_ + "\n  size: [0-9]+ bytes.*\n  version: [0-9]+\n  files: 18\n"
                              "by status:\n  imported: 15\n  error: 1\n  unsupported: 2\n"
                              "by importer:\n  scripted_importer: 16\n  \\(none\\): 2\n"
                              "by content type \\(the 10 of 12 with most files\\):\n  text/plain: 6\n(.|\n)*"
                              "roots:\n  " + dir_.string() + ": 18 files, last complete run [0-9-]+T[0-9:.]+Z\n"
                              "  " + path("d").string() + ": 3 files, last complete run [0-9-]+T[0-9:.]+Z\n"
                              "writers:\n  watch \\(pid " + std::to_string(::getpid()) + "\\) since [0-9-]+T[0-9:.]+Z: " +
                              dir_.string() + "\n");
    EXPECT_TRUE(std::regex_match(text.out, expected)) << text.out;

    ASSERT_EQ(run({"forget", "--db", db_, path("d").string()}).status, 0);
    EXPECT_EQ(json::parse(run({"status", "--db", db_, "--json"}).out)["roots"].size(), 1u) << "a forgotten root goes";
}

// Roots are recorded from version 5 on: before, status says so, and the
// next index run records them.
TEST_F(Index, StatusOfAnIndexFromBeforeRootsWereRecorded) {
    tree();
    ASSERT_EQ(index().status, 0);
    testsupport::store_whole_lines(db_, search({}).out);
    sql(db_, "DROP TABLE roots; PRAGMA user_version = 4;");
    const Ran old = run({"status", "--db", db_});
    EXPECT_EQ(old.status, 0) << old.err;
    EXPECT_NE(old.out.find("  version: 4\n"), std::string::npos) << old.out;
    EXPECT_NE(old.out.find("roots: not recorded by this index's version"), std::string::npos) << old.out;
    EXPECT_TRUE(json::parse(run({"status", "--db", db_, "--json"}).out)["roots"].is_null());
    ASSERT_EQ(index().status, 0);
    const json now = json::parse(run({"status", "--db", db_, "--json"}).out);
    EXPECT_EQ(now["version"], metahost::index::kSchemaVersion);
    EXPECT_EQ(now["roots"].size(), 1u);
}

TEST_F(Index, ForgetRemovesFilesAndTrees) {
    tree();
    ASSERT_EQ(index().status, 0);
    const Ran r = run({"forget", "--db", db_, path("d").string(), path("one.txt").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("forgot 3 files under"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("forgot 1 file under"), std::string::npos) << r.err;
    EXPECT_EQ(run({"search", "--db", db_, "--count"}).out, "2\n");
    EXPECT_EQ(run({"forget", "--db", (base_ / "none.db").string(), "x"}).status, 1);
    EXPECT_FALSE(fs::exists(base_ / "none.db"));
}

TEST_F(Index, LivesWhereTheSettingsSay) {
    tree();
    const fs::path data = base_ / "data";
    const std::vector<std::string> args = {"index", "--in-process", "--plugins", plugins_, "-q", dir_.string()};
    ASSERT_EQ(run(args, {{"XDG_DATA_HOME", data.string()}}).status, 0);
    EXPECT_EQ(fs::status(data / "metahost").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(data / "metahost" / "index.db").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(run(args, {{"XDG_DATA_HOME", ""}, {"HOME", (base_ / "home").string()}}).status, 0);
    EXPECT_TRUE(fs::exists(base_ / "home/.local/share/metahost/index.db"));
    ASSERT_EQ(run(args, {{"METAHOST_DB", (base_ / "env.db").string()}, {"XDG_DATA_HOME", data.string()}}).status, 0);
    EXPECT_TRUE(fs::exists(base_ / "env.db"));
    EXPECT_EQ(run({"search", "--count"}, {{"METAHOST_DB", (base_ / "env.db").string()}}).out, "6\n");
}

// A location that names a database server, from --db, METAHOST_DB or the
// configuration file, reaches no store in a metahost built without it: a
// clear refusal, its password not shown, and nothing made where a path
// would have been.
TEST_F(Index, AServerLocationIsRefusedAndMakesNothing) {
    tree();
    const fs::path cwd = base_ / "cwd", config = base_ / "config";
    fs::create_directories(cwd);
    fs::create_directories(config / "metahost");
    const auto in_cwd = [&] { (void)::chdir(cwd.c_str()); };
    struct Row {
        std::string location, shown;
    };
    const std::vector<Row> rows = {
        {"postgresql://host/db", "postgresql://host/db"},
        {"postgres://me:secret@host:5433/db", "postgres://me:***@host:5433/db"},
        {"service=metahost", "service=metahost"},
        {"host=/run/pg dbname=idx password='a b'", "host=/run/pg dbname=idx password=***"},
    };
    const std::string built_without = ": this metahost was built without the PostgreSQL index store";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.location);
        std::ofstream(config / "metahost" / "config") << "[index]\ndb=" << row.location << "\n";
        const std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>> ways = {
            {{"index", "--db", row.location}, {}},
            {{"watch", "--db", row.location}, {}},
            {{"search", "--db", row.location}, {}},
            {{"status", "--db", row.location}, {}},
            {{"forget", "--db", row.location, dir_.string()}, {}},
            {{"info"}, {{"METAHOST_DB", row.location}}},
            {{"index"}, {{"XDG_CONFIG_HOME", config.string()}}},
        };
        for (auto [args, env] : ways) {
            SCOPED_TRACE(args[0] + (env.empty() ? "" : " with " + env.begin()->first));
            if (args[0] == "index" || args[0] == "watch") {
                args.insert(args.end(), {"--in-process", "--plugins", plugins_});
            }
            if (args[0] != "forget" && args[0] != "search" && args[0] != "status") args.push_back(dir_.string());
            const Ran r = run(args, env, in_cwd);
            EXPECT_EQ(r.status, 1) << r.err;
#ifdef METAHOST_STORE_POSTGRESQL
            // No server there: refused for its password, or not reached.
            EXPECT_TRUE(r.err.starts_with("metahost: ")) << r.err;
            EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("a b"), std::string::npos) << r.err;
#else
            EXPECT_EQ(r.err, "metahost: " + row.shown + built_without + "\n");
#endif
            EXPECT_TRUE(fs::is_empty(cwd));
        }
    }
    // Another scheme names no store at all; a path that reads like settings
    // is a file when written with a directory.
    const Ran other = run({"search", "--db", "mysql://host/db"}, {}, in_cwd);
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("mysql://: no index store of this metahost takes such a location"), std::string::npos)
        << other.err;
    EXPECT_TRUE(fs::is_empty(cwd));
    EXPECT_EQ(run({"index", "--db", "./host=x", "--in-process", "--plugins", plugins_, "-q", dir_.string()}, {}, in_cwd)
                  .status,
              0);
    EXPECT_TRUE(fs::exists(cwd / "host=x"));
}

// An SQLite index holds this machine's files: --source takes its host name
// and refuses another, and a name that could not be printed before a path
// is bad usage, for every command that takes --db.
TEST_F(Index, AnSQLiteIndexTakesOnlyThisMachinesSource) {
    tree();
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    ASSERT_EQ(index({"--source", host, dir_.string()}).status, 0);
    EXPECT_EQ(run({"search", "--db", db_, "--source", host, "--count"}).out, "6\n");
    struct Row {
        std::string source;
        int status;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"elsewhere", 1, ": --source elsewhere: the SQLite index keeps this machine's files only (source " +
                             std::string(host) + "); other sources need a shared index"},
        {"", 2, "metahost: --source: give a name\n"},
        {"a:b", 2, "metahost: --source: a:b: a source's name has no ':', '/' or control characters\n"},
        {"a/b", 2, "metahost: --source: a/b: a source's name has no ':', '/' or control characters\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
                 {"index", "--in-process", "--plugins", plugins_, dir_.string()},
                 {"watch", "--in-process", "--plugins", plugins_, dir_.string()},
                 {"search"},
                 {"info", dir_.string() + "/one.txt"},
                 {"status"},
                 {"forget", dir_.string()}}) {
            SCOPED_TRACE(args[0]);
            args.insert(args.begin() + 1, {"--db", db_, "--source", row.source});
            const Ran r = run(args);
            EXPECT_EQ(r.status, row.status);
            EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(run({"search", "--db", db_, "--count"}).out, "6\n");  // nothing was forgotten
}

struct BadRow {
    const char* name;
    std::function<void(const std::string& db)> make;
    const char* message;
};

TEST_F(Index, BadDatabasesAreRefusedUntouched) {
    tree();
    const std::vector<BadRow> rows = {
        {"not SQLite", [](const std::string& db) { std::ofstream(db) << std::string(4096, 'x'); },
         "not an index database"},
        {"another program's", [](const std::string& db) { sql(db, "CREATE TABLE mail(x); INSERT INTO mail VALUES(1);"); },
         "not a metahost index"},
        {"newer", [&](const std::string& db) {
             ASSERT_EQ(index().status, 0);
             sql(db, "PRAGMA user_version = 99;");
         },
         "made by a newer metahost (index version 99"},
        {"corrupt", [&](const std::string& db) {
             ASSERT_EQ(index().status, 0);
             // The first page of the files table's tree, made something else.
             const int page = sql_int(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'files'");
             std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp((page - 1) * 4096);
             f << std::string(64, '\x77');
         },
         "corrupt"},
    };
    for (const BadRow& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(db_);
        row.make(db_);
        const std::string before = slurp(db_);
        for (const Ran& r : {index(), search({}), search({"size>0"}), run({"index", "--check", "--db", db_}),
                             run({"forget", "--db", db_, path("d").string()})}) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        }
        EXPECT_EQ(slurp(db_), before);
    }
}

// Only index (and watch) make an index, in a file that is missing or empty;
// every other command refuses what is not an index and leaves it as it was,
// with nothing made beside it.
TEST_F(Index, OnlyIndexMakesAnIndex) {
    tree();
    const std::string no_tables = (base_ / "no-tables.db").string();
    sql(no_tables, "PRAGMA user_version = 0;");
    struct Row {
        const char* name;
        std::function<void()> make;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"missing", [] {}, "no index at " + db_ + " ('metahost index' makes one)"},
        {"empty", [&] { std::ofstream{db_}; }, db_ + ": not a metahost index (an empty file); not touched"},
        {"SQLite without tables", [&] { fs::copy_file(no_tables, db_); },
         db_ + ": not a metahost index (an SQLite database without tables); not touched"},
    };
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(base_)) {
            if (e.path().filename() != "stdout" && e.path().filename() != "stderr") names.insert(e.path().filename());
        }
        return names;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* suffix : {"", "-wal", "-shm", "-writers"}) fs::remove(db_ + suffix);
        row.make();
        const std::set<std::string> before = listing();
        const std::string content = fs::exists(db_) ? slurp(db_) : "(none)";
        for (const Ran& r : {search({}), run({"search", "--db", db_, "--count"}), run({"index", "--check", "--db", db_}),
                             run({"forget", "--db", db_, path("d").string()})}) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err, "metahost: " + row.message + "\n");
        }
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(fs::exists(db_) ? slurp(db_) : "(none)", content);
        const Ran made = index();
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(counts_of(made), (Counts{6, 0, 0, 0}));
        EXPECT_EQ(run({"index", "--check", "--db", db_}).status, 0);
    }
}

// The index's own files are never indexed, whatever the roots: the database
// (also through a link, or named as a root), its -wal and -shm files while
// the run writes and the record of its writers, also when the root is
// reached by another path.
TEST_F(Index, ItsOwnFilesAreNeverIndexed) {
    tree();
    const std::string inside = path("idx.db").string();
    fs::create_directory_symlink(dir_, base_ / "link");
    const std::string through_link = (base_ / "link").string();
    struct Row {
        const char* name;
        std::vector<std::string> roots;
        std::vector<std::string> expected;  // under the files directory as the root spells it
    };
    const std::vector<std::string> tree_files = {"d/a.txt", "d/b.txt", "d/e/c.txt", "one.txt", "raise.txt", "two.txt"};
    const std::vector<Row> rows = {
        {"the index inside the root", {dir_.string()}, tree_files},
        {"the root through a link", {through_link}, tree_files},
        {"the index named as a root", {inside, path("one.txt").string()}, {"one.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* suffix : {"", "-wal", "-shm", "-writers"}) fs::remove(inside + suffix);
        fs::remove(path("to-index"));
        for (int run = 0; run < 2; ++run) {
            const Ran r = index(row.roots, inside);
            ASSERT_EQ(r.status, 0) << r.err;
            if (run == 0) fs::create_symlink(inside, path("to-index"));  // found by the second run's walk
        }
        const std::string shown = row.roots[0] == through_link ? through_link : dir_.string();
        std::vector<std::string> stored;
        for (const auto& line : search({}, inside).lines()) {
            stored.push_back(fs::relative(line.at("path").get<std::string>(), shown).string());
        }
        EXPECT_EQ(stored, row.expected);
    }
}

TEST_F(Index, ReadOnlyDatabaseIsAClearError) {
    tree();
    ASSERT_EQ(index().status, 0);
    fs::permissions(db_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_, fs::perms::all);
    const std::string before = slurp(db_);
    const Ran r = run_without_root(
        {"index", "--db", db_, "--in-process", "--plugins", plugins_, dir_.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(db_), before);
}

TEST_F(Index, FullDiskStopsTheRunAndKeepsWhatWasStored) {
    tree();
    ASSERT_EQ(index().status, 0);
    const std::string stored = search({}).out;
    for (int i = 0; i < 20; ++i) write("more/" + std::to_string(i) + ".txt", "more\n");
    const Ran r = run({"index", "--db", db_, "--in-process", "-j", "1", "--plugins", plugins_, dir_.string()},
                      {{"LD_PRELOAD", WRITE_FAULT_LIB}, {"WRITE_FAULT", "full:2"},
                       {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
    EXPECT_EQ(search({}).out, stored);
    EXPECT_EQ(run({"index", "--check", "--db", db_}).status, 0);
}

TEST_F(Index, OlderVersionIsUpgradedInPlace) {
    tree();
    write("number.txt", "12345678901234567891\n");
    ASSERT_EQ(index().status, 0);
    const std::string stored = search({"first_line:one"}).out;
    const std::string all = search({}).out;
    const std::string info = run({"info", "--db", db_, "--json", path("one.txt").string()}).out;
    const auto errors = [&] { return run({"search", "--db", db_, "--count", "status:error"}).out; };
    const std::string errors_count = errors();
    // Version 5 kept whole lines; version 3 had no time of indexing either:
    // both read as they are.
    testsupport::store_whole_lines(db_, all);
    EXPECT_EQ(search({}).out, all);
    EXPECT_EQ(run({"info", "--db", db_, "--json", path("one.txt").string()}).out, info);
    EXPECT_EQ(errors(), errors_count) << "counted without the index of outcomes";
    sql(db_, "ALTER TABLE files DROP COLUMN indexed_ns; DROP TABLE roots; PRAGMA user_version = 3;");
    EXPECT_EQ(search({"first_line:one"}).out, stored);
    const Ran old_info = run({"info", "--db", db_, path("one.txt").string()});
    EXPECT_EQ(old_info.status, 0) << old_info.err;
    EXPECT_NE(old_info.out.find("  indexed: - (before the index kept it)\n"), std::string::npos) << old_info.out;
    // Version 1: numbers as doubles in num, no indexes on the values.
    sql(db_, "DROP INDEX attrs_by_number_key; DROP INDEX attrs_by_text; "
             "UPDATE attrs SET num = CAST(text AS REAL) WHERE number IS NOT NULL; "
             "ALTER TABLE attrs DROP COLUMN number; PRAGMA user_version = 1;");
    const Ran old = search({"first_line:one"});
    EXPECT_EQ(old.status, 1);
    EXPECT_NE(old.err.find("an index of an older version (1)"), std::string::npos) << old.err;
    EXPECT_EQ(counts_of(index()), (Counts{0, 0, 7, 0}));
    EXPECT_EQ(sql_int(db_, "PRAGMA user_version"), metahost::index::kSchemaVersion);
    EXPECT_EQ(sql_int(db_, "SELECT count(*) FROM sqlite_schema WHERE name IN ('attrs_by_text', 'attrs_by_number_key', "
                           "'files_by_status')"),
              3);
    EXPECT_EQ(errors(), errors_count);
    EXPECT_EQ(sql_int(db_, "SELECT count(*) FROM pragma_table_info('files') WHERE name = 'indexed_ns'"), 1);
    EXPECT_EQ(sql_int(db_, "SELECT count(*) FROM files WHERE fields NOT LIKE '{\"size\":%'"), 0);
    EXPECT_EQ(search({"first_line:one"}).out, stored);
    EXPECT_EQ(search({}).out, all);
    EXPECT_EQ(run({"search", "--db", db_, "--count", "first_line=12345678901234567891"}).out, "1\n");
    EXPECT_EQ(run({"search", "--db", db_, "--count", "first_line>12345678901234567890.5"}).out, "1\n");
    EXPECT_EQ(run({"search", "--db", db_, "--count", "first_line=12345678901234567890"}).out, "0\n");
}

// Lines stored before they had size and mtime get them from the stamps the
// index kept, after the path keys (a path that is not UTF-8 has two).
TEST_F(Index, OldLinesWithoutSizeAndMtimeGetThemFromTheStamps) {
    tree();
    write("bad\xff.txt", "x\n");
    ASSERT_EQ(index().status, 0);
    const std::string stored = search({}).out;
    testsupport::store_whole_lines(db_, stored);
    sql(db_, "UPDATE files SET json = json_remove(json, '$.size', '$.mtime')");
    ASSERT_EQ(sql_int(db_, "SELECT count(*) FROM files WHERE json LIKE '%\"mtime\"%'"), 0);
    EXPECT_EQ(search({}).out, stored);
    EXPECT_EQ(counts_of(index()), (Counts{0, 0, 7, 0}));  // upgraded
    EXPECT_EQ(search({}).out, stored);
}

// A writer waits its turn while another holds the index for a transaction
// (here this test, on record as a watch), says once whom it waits for, and
// then does its work; searches go on meanwhile.
TEST_F(Index, AWriterWaitsItsTurnAndSaysForWhomOnce) {
    tree();
    ASSERT_EQ(index().status, 0);
    write("late.txt", "late\n");
    const metahost::index::WriterRecord watch(db_, "watch", {dir_.string()});
    const int fd = ::open(db_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(run({"search", "--db", db_, "--count"}).out, "6\n");
    Ran waiting;
    std::thread writer([&] { waiting = index(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slurp(base_ / "stderr").find("waiting for") == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::flock(fd, LOCK_UN);
    writer.join();
    ::close(fd);
    EXPECT_EQ(waiting.status, 0) << waiting.err;
    EXPECT_EQ(waiting.count_in_err(": waiting for metahost watch (pid " + std::to_string(::getpid()) +
                                   "), which is writing this index\n"),
              1u)
        << waiting.err;
    EXPECT_EQ(counts_of(waiting), (Counts{1, 0, 6, 0}));
}

// kill -9 at many points of an index run, chosen at random from a fixed seed:
// the Nth write to the database is cut in half and the process killed. Each
// killed run leaves an index that passes --check, and the next run brings it
// to what a clean run of the same tree stores. Runs that start from nothing
// and runs that bring an older index up to date (files changed, added and
// removed, a directory gone) are both killed.
// Ctrl-C stops the run: what was finished is stored, the rest of the tree
// (not reached) is kept, and the message says how to go on; the next run
// completes it.
TEST_F(Index, InterruptedRunSaysWhatWasStoredAndTheNextRunFinishes) {
    for (int f = 10; f < 50; ++f) write("f" + std::to_string(f) + ".txt", "file\n");
    ASSERT_EQ(index().status, 0);
    // The importer of f30 sends SIGINT to metahost, then takes its time, so
    // that the stop is seen before the files after it are begun.
    for (int f = 10; f < 50; ++f) write("f" + std::to_string(f) + ".txt", f == 30 ? "interrupt\nsleep-ms 1000\n" : "changed\n");
    const Ran stopped = index();
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stopped.err, m,
                                  std::regex("^metahost: interrupted: (\\d+) files stored; run the same command "
                                             "again to finish\n$")))
        << stopped.err;
    const int stored = std::stoi(m[1]);
    EXPECT_GE(stored, 1);
    EXPECT_LT(stored, 40) << "the walk stopped";
    const auto count = [&](const std::string& query) { return run({"search", "--db", db_, "--count", query}).out; };
    EXPECT_EQ(count("first_line:changed"), std::to_string(stored - 1) + "\n");
    EXPECT_EQ(count("first_line:interrupt"), "1\n") << "the file being imported is stored";
    EXPECT_EQ(count("size>0"), "40\n") << "what the walk did not reach is kept";
    write("f30.txt", "changed\n");
    const Ran next = index();
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(counts_of(next), (Counts{0, 40 - stored + 1, stored - 1, 0})) << next.err;
    EXPECT_EQ(search({}).out, clean_content());
}

TEST_F(Index, KilledRunsLeaveASoundIndexThatTheNextRunCompletes) {
    for (int d = 0; d < 10; ++d) {
        for (int f = 0; f < 30; ++f) write("d" + std::to_string(d) + "/" + std::to_string(f) + ".txt", "file " + std::to_string(f) + "\n");
    }
    ASSERT_EQ(index().status, 0);
    const fs::path older = base_ / "older.db";
    fs::copy_file(db_, older);
    fs::remove_all(path("d3"));
    for (int f = 0; f < 30; f += 3) write("d5/" + std::to_string(f) + ".txt", "changed " + std::to_string(f) + "\n");
    for (int f = 0; f < 40; ++f) write("new/" + std::to_string(f) + ".txt", "new\n");
    const std::string wanted = clean_content();

    const std::map<std::string, std::string> preload = {
        {"LD_PRELOAD", WRITE_FAULT_LIB}, {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}};
    auto start_from = [&](bool fresh) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        if (!fresh) fs::copy_file(older, db_);
    };
    auto faulted = [&](const std::string& fault) {
        auto env = preload;
        env["WRITE_FAULT"] = fault;
        return run({"index", "--db", db_, "--in-process", "-j", "1", "--plugins", plugins_, "-q", dir_.string()}, env);
    };
    auto writes = [&](bool fresh) {
        start_from(fresh);
        const Ran r = faulted("count");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.err, m, std::regex("index writes: (\\d+)"))) << r.err;
        return m.empty() ? 1 : std::stoi(m[1]);
    };
    const int writes_fresh = writes(true);
    const int writes_update = writes(false);

    std::mt19937 random(15);
    for (int i = 0; i < 20; ++i) {
        const bool fresh = i % 3 == 0;
        const int at = std::uniform_int_distribution<int>(1, fresh ? writes_fresh : writes_update)(random);
        SCOPED_TRACE((fresh ? "first run killed at write " : "update killed at write ") + std::to_string(at));
        start_from(fresh);
        const Ran killed = faulted("kill:" + std::to_string(at));
        EXPECT_TRUE(killed.status == 128 + SIGKILL || killed.status == 0) << killed.status << killed.err;
        if (fs::exists(db_)) {
            const Ran check = run({"index", "--check", "--db", db_});
            EXPECT_EQ(check.status, 0) << check.out << check.err;
        }
        const Ran next = index();
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(search({}).out, wanted);
    }
}

}  // namespace
}  // namespace e2e
