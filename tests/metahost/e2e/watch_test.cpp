// metahost watch through the built program: real file operations on a
// temporary tree, the events it tells on standard output, and what
// `metahost search` finds meanwhile. Each step
// awaits the event it causes, within a bound, never a fixed sleep.
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <utility>

#include "e2e/file_storm.h"
#include "e2e/run_metahost.h"
#include "store_sqlite/writer_record.h"
#include "support/inotify_queue.h"

namespace e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class WatchProcess {
public:
    // `args` follow "watch --json"; the watch leads a process group of its
    // own, as a command started from a shell does. `in_child` runs in the
    // child just before the watch starts.
    WatchProcess(const std::vector<std::string>& args, const fs::path& err,
                 const std::map<std::string, std::string>& env = {}, const std::function<void()>& in_child = {}) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> argv_s = {METAHOST_EXE, "watch", "--json"};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::unsetenv("METAHOST_PLUGIN_PATH");
            ::setenv("XDG_CONFIG_HOME", "/nonexistent", 1);  // no configuration of the caller's
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fds[1], 1);
            ::dup2(e, 2);
            ::close(fds[0]);
            if (in_child) in_child();
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~WatchProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // The first event line (from those not yet taken) that `match` accepts,
    // within 20 s; the lines before it are kept in `seen`.
    json await(const std::function<bool(const json&)>& match) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            while (taken_ < seen.size()) {
                if (match(seen[taken_])) return seen[taken_++];
                ++taken_;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
                ADD_FAILURE() << "no such event within 20 s; last: " << (seen.empty() ? json() : seen.back());
                return json();
            }
            char buf[65536];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) {
                ADD_FAILURE() << "watch ended";
                return json();
            }
            partial_.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1)) {
                seen.push_back(json::parse(partial_.substr(0, nl)));
            }
        }
    }
    json await(const std::string& event, const std::string& path) {
        return await([&](const json& j) { return j["event"] == event && j.value("path", "") == path; });
    }

    // Sends `sig` (to the whole process group, as a terminal does, with
    // `group`) and answers the exit status (128 + signal when killed).
    int stop(int sig = SIGTERM, bool group = false) {
        ::kill(group ? -pid_ : pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The exit status once the watch ended by itself, within 20 s; -1 (and
    // a failure) when it still runs.
    int ended() {
        for (int i = 0; i < 400; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::poll(nullptr, 0, 50);
        }
        ADD_FAILURE() << "the watch still runs after 20 s";
        return -1;
    }
    // The reader of the events goes away.
    void close_output() { ::close(std::exchange(out_, -1)); }
    pid_t pid() const { return pid_; }

    std::vector<json> seen;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string partial_;
    size_t taken_ = 0;
};

class MetahostWatch : public Scratch {
protected:
    std::string db() const { return (base_ / "index.db").string(); }
    std::string root(const std::string& relative = "") const {
        return relative.empty() ? dir_.string() : (dir_ / relative).string();
    }
    std::unique_ptr<WatchProcess> start(std::vector<std::string> roots = {},
                                        const std::map<std::string, std::string>& env = {},
                                        std::vector<std::string> args = {"--in-process", "-j", "2", "--settle", "50"}) {
        if (roots.empty()) roots = {root()};
        args.insert(args.end(), {"--db", db(), "--plugins", kTestPlugins});
        args.insert(args.end(), roots.begin(), roots.end());
        auto w = std::make_unique<WatchProcess>(args, base_ / "watch.err", env);
        w->await([](const json& j) { return j["event"] == "ready"; });
        return w;
    }
    // The paths `metahost search path:DIR` finds while the watch runs.
    std::vector<std::string> stored(const std::string& under) const {
        const Ran r = run({"search", "--db", db(), "--json", "path:" + under});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> paths;
        for (const json& j : r.lines()) paths.push_back(j["path"]);
        return paths;
    }
    std::string err() const { return slurp(base_ / "watch.err"); }
    // Every stored line of the index `db`, sorted.
    std::vector<std::string> every_line(const std::string& db) const {
        const Ran r = run({"search", "--db", db, "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(MetahostWatch, FilesWrittenTruncatedAndDeletedAreFollowed) {
    write("old.txt", "before\n");
    auto w = start();
    EXPECT_EQ(stored(root()), std::vector<std::string>{root("old.txt")}) << "the initial run stored it";

    write("new.txt", "hello\n");
    EXPECT_EQ(w->await("imported", root("new.txt"))["attributes"]["first_line"], "hello");

    // Written in pieces by a writer that keeps the file open: imported once quiet.
    const int fd = ::open(root("open.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, "one ", 4), 4);
    ASSERT_EQ(::write(fd, "two\n", 4), 4);
    w->await("imported", root("open.txt"));
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    w->await("imported", root("open.txt"));
    ::close(fd);

    fs::remove(root("old.txt"));
    w->await("removed", root("old.txt"));
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("new.txt"), root("open.txt")}));
    EXPECT_EQ(w->stop(), 0) << err();
    EXPECT_NE(err().find("stopped"), std::string::npos) << err();
}

// A new index gets the indexes that searches use at the end of the first
// scan, not when the watch ends.
TEST_F(MetahostWatch, TheFirstScanEndsWithTheSearchIndexesMade) {
    write("a.txt", "one\n");
    auto w = start();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(this->db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN "
                                 "('attrs_by_number_key', 'attrs_by_text', 'files_by_status')",
                                 -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 3);
    sqlite3_finalize(s);
    sqlite3_close(db);
    EXPECT_EQ(w->stop(), 0) << err();
}

// Unattended: what plug-ins print is not shown unless asked for, in the
// first scan as in the changes after it.
TEST_F(MetahostWatch, PlugInOutputIsShownOnlyWhenAsked) {
    write("first.txt", "print\n");
    const std::string printed = "printed by scripted_importer";
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show);
        fs::remove(db());
        fs::remove(root("later.txt"));
        std::vector<std::string> args = {"--in-process", "-j", "1"};
        if (show) args.insert(args.end(), {"--plugin-output", "show"});
        auto w = start({}, {}, args);
        write("later.txt", "print\n");
        w->await("imported", root("later.txt"));
        EXPECT_EQ(w->stop(), 0) << err();
        Ran stopped;
        stopped.err = err();
        EXPECT_EQ(stopped.count_in_err(printed), show ? 2u : 0u) << stopped.err;
    }
}

// Ctrl-C in a terminal reaches the isolation workers too: what waits is
// still imported and stored as it is, not as crashed.
TEST_F(MetahostWatch, AStopStoresWhatWaitsForItsSettleTime) {
    auto w = start({}, {}, {"-j", "1", "--settle", "3600000"});
    const int fd = ::open(root("kept-open.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, "still writing\n", 14), 14);
    write("closed.txt", "done\n");
    w->await("imported", root("closed.txt"));
    EXPECT_EQ(stored(root()), std::vector<std::string>{root("closed.txt")}) << "the open file waits";
    EXPECT_EQ(w->stop(SIGINT, true), 0) << err();
    ::close(fd);
    const json kept = w->await("imported", root("kept-open.txt"));
    EXPECT_EQ(kept["status"], "imported") << kept;
    EXPECT_EQ(kept["attributes"]["first_line"], "still writing");
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("closed.txt"), root("kept-open.txt")}));
}

TEST_F(MetahostWatch, RenamesKeepWhatWasStoredAndMovesOutRemove) {
    write("a/d/x.txt", "x");
    write("a/d/e/y.txt", "y");
    write("a/f.txt", "f");
    fs::create_directories(root("b"));
    auto w = start({root("a"), root("b")});

    fs::rename(root("a/d"), root("b/d2"));  // a tree, across roots
    const json moved = w->await("moved", root("b/d2"));
    EXPECT_EQ(moved["from"], root("a/d"));
    fs::rename(root("a/f.txt"), root("a/g.txt"));  // a file, within a root
    w->await("moved", root("a/g.txt"));
    fs::rename(root("a/g.txt"), base_ / "outside.txt");  // out of the roots
    w->await("removed", root("a/g.txt"));

    // Files in the moved tree are followed under their new path.
    write("b/d2/e/z.txt", "z");
    w->await("imported", root("b/d2/e/z.txt"));
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("b/d2/e/y.txt"), root("b/d2/e/z.txt"),
                                                         root("b/d2/x.txt")}));
    for (const json& j : w->seen) {
        EXPECT_FALSE(j["event"] == "imported" && j["path"].get<std::string>().find("/d2/e/y") != std::string::npos)
            << "a moved file was imported again: " << j;
    }
    EXPECT_EQ(w->stop(SIGINT), 0) << err();
}

// Removals in one directory taken together (rm -r, or a directory moved
// out beside a file deleted) each take the whole tree under the name.
TEST_F(MetahostWatch, RemovalsTakenTogetherTakeTheTreesUnderThem) {
    write("a/d/x.txt", "x");
    write("a/d/e/y.txt", "y");
    write("a/f.txt", "f");
    write("a/g.txt", "g");
    auto w = start();
    // Stopped, the watch takes both changes in one batch once it goes on.
    ::kill(w->pid(), SIGSTOP);
    fs::rename(root("a/d"), base_ / "d-outside");
    fs::remove(root("a/f.txt"));
    ::kill(w->pid(), SIGCONT);
    w->await("removed", root("a/f.txt"));
    w->await("removed", root("a/d"));
    EXPECT_EQ(stored(root()), std::vector<std::string>{root("a/g.txt")});
    EXPECT_EQ(w->stop(), 0) << err();
}

// A file whose path moves while it is imported (the file renamed, or its
// directory) is stored where it is now, with what was read of it: not the
// outcome stored before it changed, and not left out.
TEST_F(MetahostWatch, AFileMovedWhileItIsImportedIsStoredWhereItIsNow) {
    write("a.txt", "first\n");
    write("d/other.txt", "o");
    auto w = start();
    struct Row {
        const char* name;
        std::string written, from, to, now;
    };
    const std::vector<Row> rows = {
        {"the file renamed", "a.txt", "a.txt", "b.txt", "b.txt"},
        {"its directory renamed", "d/new.txt", "d", "e", "e/new.txt"},
    };
    const fs::path marker = base_ / "importing";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The importer takes the marker away when it begins, then sleeps.
        std::ofstream(marker) << "m";
        const std::string content = "unlink " + marker.string() + "\nsleep-ms 2000\n" + row.name + "\n";
        write(row.written, content);
        for (int i = 0; i < 2000 && fs::exists(marker); ++i) ::poll(nullptr, 0, 10);
        ASSERT_FALSE(fs::exists(marker)) << "the import did not begin within 20 s";
        fs::rename(root(row.from), root(row.to));
        w->await("moved", root(row.to));
        const Ran found = run({"search", "--db", db(), "--json", "path:" + root(row.now)});
        ASSERT_EQ(found.lines().size(), 1u) << found.out << found.err;
        EXPECT_EQ(found.lines()[0]["attributes"]["size"], content.size()) << found.out;
    }
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("b.txt"), root("e/new.txt"), root("e/other.txt")}));
    EXPECT_EQ(w->stop(), 0) << err();
}

// A file whose directory is renamed after its batch was taken and before
// its import began (here while a directory moved in is brought up to date)
// is imported where it is now; the rename alone would carry its old outcome.
TEST_F(MetahostWatch, AFileMovedBeforeItsImportBeganIsImportedWhereItIsNow) {
    write("d/f.txt", "v1\n");
    write("d/other.txt", "o\n");
    const fs::path marker = base_ / "importing";
    std::ofstream(marker) << "m";
    auto w = start();
    ::kill(w->pid(), SIGSTOP);
    write("x/slow.txt", "unlink " + marker.string() + "\nsleep-ms 2000\n");
    write("d/f.txt", "v2\n");
    fs::rename(root("x"), root("y"));
    ::kill(w->pid(), SIGCONT);
    for (int i = 0; i < 2000 && fs::exists(marker); ++i) ::poll(nullptr, 0, 10);
    ASSERT_FALSE(fs::exists(marker)) << "the import did not begin within 20 s";
    fs::rename(root("d"), root("e"));
    EXPECT_EQ(w->await("imported", root("e/f.txt"))["attributes"]["first_line"], "v2");
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("e/f.txt"), root("e/other.txt"), root("y/slow.txt")}));
    EXPECT_EQ(w->stop(), 0) << err();
}

// A directory made, whose parent is renamed before the watch reads that it
// was made: the path the watch knows for it is gone by then, and it is
// watched at its parent's new place once the rename is read.
TEST_F(MetahostWatch, ADirectoryMadeInADirectoryRenamedMeanwhileIsFollowed) {
    fs::create_directories(root("p"));
    auto w = start();
    ::kill(w->pid(), SIGSTOP);
    fs::create_directory(root("p/new"));
    fs::rename(root("p"), root("q"));
    write("q/new/early.txt", "e");
    ::kill(w->pid(), SIGCONT);
    w->await("imported", root("q/new/early.txt"));
    write("q/new/later.txt", "l");
    w->await("imported", root("q/new/later.txt"));
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("q/new/early.txt"), root("q/new/later.txt")}));
    EXPECT_EQ(w->stop(), 0) << err();
}

// Saved the careful way: written to a temporary file, renamed over the old
// one. The new content is stored under the old name (the temporary file's
// outcome moved, or the file imported after the rename), imported once.
TEST_F(MetahostWatch, SavedThroughATemporaryFileIsImportedOnce) {
    write("doc.txt", "first\n");
    auto w = start();
    const size_t before = w->seen.size();
    write("doc.txt.tmp", "second\n");
    fs::rename(root("doc.txt.tmp"), root("doc.txt"));
    w->await([&](const json& j) { return j.value("path", "") == root("doc.txt"); });
    write("marker.txt", "m");
    w->await("imported", root("marker.txt"));
    size_t imports = 0;
    for (size_t i = before; i < w->seen.size(); ++i) imports += w->seen[i]["event"] == "imported";
    EXPECT_EQ(imports, 2u) << "the save and the marker";
    const Ran found = run({"search", "--db", db(), "--json", "first_line=second"});
    ASSERT_EQ(found.lines().size(), 1u) << run({"search", "--db", db(), "--json"}).out;
    EXPECT_EQ(found.lines()[0]["path"], root("doc.txt"));
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("doc.txt"), root("marker.txt")}));
    EXPECT_EQ(w->stop(), 0);
}

// The index's own files under a watched root change with every commit; were
// they followed, each commit would make another.
TEST_F(MetahostWatch, TheIndexInsideARootIsNotFollowed) {
    const std::string inside = root("index.db");
    auto w = std::make_unique<WatchProcess>(
        std::vector<std::string>{"--in-process", "--settle", "0", "--db", inside, "--plugins", kTestPlugins, root()},
        base_ / "watch.err");
    w->await([](const json& j) { return j["event"] == "ready"; });
    const size_t before = w->seen.size();
    write("a.txt", "a");
    w->await("imported", root("a.txt"));
    write("b.txt", "b");
    w->await("imported", root("b.txt"));
    for (size_t i = before; i < w->seen.size(); ++i) {
        EXPECT_EQ(w->seen[i].value("path", "").find("index.db"), std::string::npos) << w->seen[i];
    }
    EXPECT_EQ(w->stop(), 0);
}

// Nor when the root is reached through a link: the index's files are known
// by their directory's identity, not by how the path is spelt.
TEST_F(MetahostWatch, TheIndexIsNotFollowedThroughALinkedRoot) {
    write("old.txt", "old");
    fs::create_directory_symlink(dir_, base_ / "link");
    const std::string linked = (base_ / "link").string();
    auto w = std::make_unique<WatchProcess>(
        std::vector<std::string>{"--in-process", "--settle", "0", "--db", root("index.db"), "--plugins", kTestPlugins,
                                 linked},
        base_ / "watch.err");
    w->await([](const json& j) { return j["event"] == "ready"; });
    write("a.txt", "a");
    w->await("imported", linked + "/a.txt");
    write("b.txt", "b");
    w->await("imported", linked + "/b.txt");
    for (const json& j : w->seen) EXPECT_EQ(j.value("path", "").find("index.db"), std::string::npos) << j;
    std::vector<std::string> stored;
    for (const json& j : run({"search", "--db", root("index.db"), "--json"}).lines()) stored.push_back(j["path"]);
    EXPECT_EQ(stored, (std::vector<std::string>{linked + "/a.txt", linked + "/b.txt", linked + "/old.txt"}));
    EXPECT_EQ(w->stop(), 0);
}

// What the index's walk leaves out is not followed either: excluded names,
// what lies in excluded or marked directories, and a file renamed to an
// excluded name leaves the index. A sentinel file, imported after the
// change before it, shows that the change has been applied.
TEST_F(MetahostWatch, WhatTheWalkLeavesOutIsNotFollowed) {
    write("keep.txt", "k\n");
    write("src/.git/config", "x\n");
    write("cache/a.txt", "a\n");
    auto w = start();
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("cache/a.txt"), root("keep.txt")}));

    write(".keep.txt.swp", "swap\n");
    write("src/.git/HEAD", "ref\n");
    write("film.part", "half\n");
    write("sentinel-1.txt", "1\n");
    w->await("imported", root("sentinel-1.txt"));
    fs::rename(root("keep.txt"), root("keep.txt~"));
    w->await("removed", root("keep.txt"));
    write("cache/.metahost-ignore", "");
    w->await("rescan", root("cache"));
    write("cache/b.txt", "b\n");
    write("sentinel-2.txt", "2\n");
    w->await("imported", root("sentinel-2.txt"));
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("sentinel-1.txt"), root("sentinel-2.txt")}));

    fs::remove(root("cache/.metahost-ignore"));
    w->await("rescan", root("cache"));
    write("sentinel-3.txt", "3\n");
    w->await("imported", root("sentinel-3.txt"));
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("cache/a.txt"), root("cache/b.txt"),
                                                         root("sentinel-1.txt"), root("sentinel-2.txt"),
                                                         root("sentinel-3.txt")}));
    for (const json& j : w->seen) {
        const std::string path = j.value("path", "");
        EXPECT_TRUE(path.find(".git") == std::string::npos && path.find(".swp") == std::string::npos &&
                    path.find(".part") == std::string::npos)
            << j;
    }
    EXPECT_EQ(w->stop(), 0) << err();
}

// Special files are skipped, in the first scan as in the changes after it.
TEST_F(MetahostWatch, SpecialFilesAreSkipped) {
    write("keep.txt", "k\n");
    ASSERT_EQ(::mkfifo(root("first.fifo").c_str(), 0600), 0);
    auto w = start();
    EXPECT_NE(err().find("; 1 skipped"), std::string::npos) << err();
    ASSERT_EQ(::mkfifo(root("later.fifo").c_str(), 0600), 0);
    // Changed without a close, as the FIFO was made: its settle time ends after the FIFO's.
    const int fd = ::open(root("open.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, "x\n", 2), 2);
    w->await("imported", root("open.txt"));
    ::close(fd);
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("keep.txt"), root("open.txt")}));
    EXPECT_EQ(w->stop(), 0) << err();
}

// A link made while the watch runs is stored as the walk finds it: one to a
// file with that file's size, one that leads nowhere as unreadable.
TEST_F(MetahostWatch, LinksMadeWhileWatchingAreStoredAsTheWalkFindsThem) {
    write("a.txt", "twelve bytes");
    auto w = start();
    // Made, and so imported, in the order of their names.
    fs::create_symlink(root("missing.txt"), root("nowhere.txt"));
    fs::create_symlink(root("a.txt"), root("to-a.txt"));
    w->await("imported", root("nowhere.txt"));
    w->await("imported", root("to-a.txt"));
    std::map<std::string, json> lines;
    for (const std::string& line : every_line(db())) {
        const json j = json::parse(line);
        lines[j["path"]] = j;
    }
    ASSERT_EQ(lines.count(root("to-a.txt")), 1u);
    EXPECT_EQ(lines[root("to-a.txt")]["size"], 12);
    ASSERT_EQ(lines.count(root("nowhere.txt")), 1u);
    EXPECT_EQ(lines[root("nowhere.txt")]["status"], "unreadable");
    EXPECT_EQ(w->stop(), 0) << err();
}

// While a watch runs, index, forget and a second watch on the same index do
// their work (each transaction in its turn), every writer is on record with
// its roots, and the watch goes on storing what changes.
TEST_F(MetahostWatch, OtherWritersWorkBesideIt) {
    write("w/one.txt", "one");
    write("other/two.txt", "two");
    write("third/three.txt", "three");
    auto w = start({root("w")});
    const auto first = metahost::index::running_writers(db());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].command, "watch");
    EXPECT_EQ(first[0].pid, w->pid());
    EXPECT_EQ(first[0].roots, std::vector<std::string>{root("w")});

    const Ran indexed = run({"index", "--db", db(), "--in-process", "--plugins", kTestPlugins, root("other")});
    EXPECT_EQ(indexed.status, 0) << indexed.err;
    const Ran forgot = run({"forget", "--db", db(), root("w/one.txt")});
    EXPECT_EQ(forgot.status, 0) << forgot.err;
    EXPECT_NE(forgot.err.find("forgot 1 file under"), std::string::npos) << forgot.err;
    WatchProcess second({"--in-process", "--settle", "50", "--db", db(), "--plugins", kTestPlugins, root("third")},
                        base_ / "second.err");
    second.await([](const json& j) { return j["event"] == "ready"; });
    EXPECT_EQ(metahost::index::running_writers(db()).size(), 2u);

    write("w/new.txt", "new");
    w->await("imported", root("w/new.txt"));
    write("third/later.txt", "later");
    second.await("imported", root("third/later.txt"));
    EXPECT_EQ(stored(root()), (std::vector<std::string>{root("other/two.txt"), root("third/later.txt"),
                                                       root("third/three.txt"), root("w/new.txt")}));
    EXPECT_EQ(second.stop(), 0) << slurp(base_ / "second.err");
    EXPECT_EQ(w->stop(), 0) << err();
    EXPECT_TRUE(metahost::index::running_writers(db()).empty());
}

TEST_F(MetahostWatch, NewTreesWithTheirFilesAndRemovedTrees) {
    auto w = start();
    fs::create_directories(root("p/q/r"));
    const std::vector<std::string> files = {root("p/1.txt"), root("p/q/2.txt"), root("p/q/r/3.txt")};
    for (const auto& f : files) std::ofstream(f) << "n";
    // Every file, each told once it is stored: those written before their
    // directory's watch was in place too.
    std::set<std::string> left(files.begin(), files.end());
    w->await([&](const json& j) {
        if (j["event"] == "imported") left.erase(j["path"].get<std::string>());
        return left.empty();
    });
    EXPECT_EQ(stored(root()).size(), 3u);
    fs::remove_all(root("p"));
    left = {files.begin(), files.end()};
    w->await([&](const json& j) {
        if (j["event"] == "removed") {
            const std::string gone = j["path"];
            std::erase_if(left, [&](const std::string& f) { return f == gone || f.starts_with(gone + "/"); });
        }
        return left.empty();
    });
    EXPECT_EQ(stored(root()), std::vector<std::string>{});
    EXPECT_EQ(w->stop(), 0);
}

// Killed at once: what it stored stays, the index passes its check, and the
// next watch brings in what changed meanwhile.
TEST_F(MetahostWatch, KilledItLosesNothingStoredAndTheNextRunCatchesUp) {
    auto w = start();
    write("kept.txt", "k");
    w->await("imported", root("kept.txt"));
    EXPECT_EQ(w->stop(SIGKILL), 128 + SIGKILL);
    write("meanwhile.txt", "m");
    fs::remove(root("kept.txt"));
    const Ran check = run({"index", "--check", "--db", db()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    w = start();
    EXPECT_EQ(stored(root()), std::vector<std::string>{root("meanwhile.txt")});
    EXPECT_EQ(w->stop(), 0);
}

TEST_F(MetahostWatch, RefusesWhatItCannotFollow) {
    write("file.txt", "f");
    write("not-an-index", "just some text, long enough to be a database header.......");
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"a file", {"--db", db(), root("file.txt")}, 2, "not a directory"},
        {"a missing path", {"--db", db(), root("missing")}, 1, "missing: No such file or directory"},
        {"a database that is not an index", {"--db", root("not-an-index"), root()}, 1, "not an index"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"watch"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Ran r = run(args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
}

// An event that cannot be written ends the watch at once, with exit status
// 1 and the reason, as import and search do; what was stored stays.
TEST_F(MetahostWatch, AnOutputThatCannotBeWrittenEndsTheWatch) {
    const std::vector<std::string> args = {"--in-process", "--settle", "50", "--db", db(), "--plugins", kTestPlugins,
                                           root()};
    WatchProcess full(args, base_ / "watch.err", {}, [] { ::dup2(::open("/dev/full", O_WRONLY), 1); });
    EXPECT_EQ(full.ended(), 1) << "the ready line is not written";
    EXPECT_NE(err().find("writing the events failed: No space left on device"), std::string::npos) << err();

    // A reader gone, with SIGPIPE ignored (as a shell's child may have it).
    WatchProcess piped(args, base_ / "watch.err", {}, [] { ::signal(SIGPIPE, SIG_IGN); });
    piped.await([](const json& j) { return j["event"] == "ready"; });
    piped.close_output();
    write("a.txt", "a\n");
    EXPECT_EQ(piped.ended(), 1);
    EXPECT_NE(err().find("writing the events failed: Broken pipe"), std::string::npos) << err();
    EXPECT_EQ(stored(root()), std::vector<std::string>{root("a.txt")});
}

// One line each, indented, for a failure's message.
std::string indented(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "  " + line + "\n";
    return text;
}

// The sorted lines of `a` that the sorted `b` has not.
std::vector<std::string> only_in(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> only;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
    return only;
}

// After any storm of changes in and out of the roots, stopped, the watch's
// index equals a fresh index of the same tree. METAHOST_STORM_SEED=N runs
// the storm of a failure again.
TEST_F(MetahostWatch, AfterAStormTheIndexEqualsAFreshIndexOfTheTree) {
    const char* given = std::getenv("METAHOST_STORM_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
    SCOPED_TRACE("METAHOST_STORM_SEED=" + std::to_string(seed));
    for (const char* dir : {"r1/a/b", "r1/c", "r2/e"}) fs::create_directories(root(dir));
    fs::create_directories(base_ / "outside");
    for (const char* file : {"r1/a/one.txt", "r1/a/b/two.txt", "r1/c/three.txt", "r2/e/four.txt"}) write(file, "v0\n");
    auto w = start({root("r1"), root("r2")});
    FileStorm storm({root("r1"), root("r2"), base_ / "outside"}, seed);
    for (int i = 0; i < 400; ++i) storm.step();
    // Settled: the changes before the marker's are applied once it is stored.
    write("r1/marker.txt", "v\n");
    w->await("imported", root("r1/marker.txt"));
    ASSERT_EQ(w->stop(), 0) << err();

    const std::string fresh = (base_ / "fresh.db").string();
    const Ran indexed = run({"index", "-q", "--in-process", "--db", fresh, "--plugins", kTestPlugins, root("r1"),
                             root("r2")});
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    const std::vector<std::string> watched = every_line(db()), expected = every_line(fresh);
    EXPECT_TRUE(watched == expected) << "only in the watch's index:\n"
                                     << indented(only_in(watched, expected)) << "only in a fresh index:\n"
                                     << indented(only_in(expected, watched)) << "the storm:\n"
                                     << indented(storm.done);
}

// While a rename onto a name is still queued, the kernel folds into it the
// next rename onto the same name when that one comes from outside the roots:
// the file there now is another than the one whose record was moved there.
TEST_F(MetahostWatch, AFileRenamedOverOneJustRenamedThereFromOutsideIsImported) {
    write("first.txt", "v1\n");
    fs::create_directories(root("d"));
    fs::create_directories(base_ / "outside");
    std::ofstream(base_ / "outside/second.txt") << "v2 longer\n";
    auto w = start();
    // Stopped, the watch reads nothing until both renames are queued.
    ::kill(w->pid(), SIGSTOP);
    fs::rename(root("first.txt"), root("d/f.txt"));
    fs::rename(base_ / "outside/second.txt", root("d/f.txt"));
    ::kill(w->pid(), SIGCONT);
    write("marker.txt", "v\n");
    w->await("imported", root("marker.txt"));
    ASSERT_EQ(w->stop(), 0) << err();

    const std::string fresh = (base_ / "fresh.db").string();
    const Ran indexed = run({"index", "-q", "--in-process", "--db", fresh, "--plugins", kTestPlugins, root()});
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    EXPECT_EQ(every_line(db()), every_line(fresh));
}

TEST_F(MetahostWatch, OverflowAndWatchLimitRescanAndGoOn) {
    const size_t limit = testsupport::inotify_queue_limit();
    if (limit > 200'000) GTEST_SKIP() << "max_queued_events is " << limit;
    auto w = start({}, {{"METAHOST_MAX_WATCHES", "2"}});
    fs::create_directories(root("one"));
    // Beyond the limit (its events come after one's); moved in whole, so
    // that its file is there before the re-scan that stands in for its watch.
    fs::create_directories(base_ / "staging/two");
    std::ofstream(base_ / "staging/two/file.txt") << "t";
    fs::rename(base_ / "staging/two", root("two"));
    w->await("rescan", root());
    w->await("imported", root("two/file.txt"));

    // Stopped, the watch reads nothing while the queue overflows.
    ::kill(w->pid(), SIGSTOP);
    testsupport::overflow_inotify_queue(root("one"), limit);
    ::kill(w->pid(), SIGCONT);
    const json rescan = w->await([](const json& j) {
        return j["event"] == "rescan" && j["reason"].get<std::string>().find("overflow") != std::string::npos;
    });
    EXPECT_EQ(rescan["path"], root());
    w->await("imported", root("one/overflow-2"));
    EXPECT_EQ(w->stop(), 0);
    EXPECT_EQ(err().find("max_user_watches"), err().rfind("max_user_watches")) << "said once:\n" << err();
    EXPECT_NE(err().find("max_user_watches"), std::string::npos) << err();
}

}  // namespace
}  // namespace e2e
