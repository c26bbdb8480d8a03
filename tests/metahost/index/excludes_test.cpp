// What index leaves out through the built program: the default excludes,
// --exclude and --no-default-excludes, files that become excluded, and the
// configuration file's roots and excludes.
#include <algorithm>

#include "e2e/run_metahost.h"

namespace e2e {
namespace {

class Excludes : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        db_ = (base_ / "index.db").string();
        write("notes.txt", "x\n");
        write("notes.txt~", "x\n");
        write(".notes.txt.swp", "x\n");
        write("film.part", "x\n");
        write(".hidden", "x\n");
        write("src/.git/config", "x\n");
        write("src/main.txt", "x\n");
        write("src/build/out.o", "x\n");
        write("ignored/.metahost-ignore", "");
        write("ignored/a.txt", "x\n");
        write("cache/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
        write("cache/blob", "x\n");
    }

    Ran index(std::vector<std::string> extra, const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> args = {"index", "--db", db_, "--in-process", "-j", "1", "--plugins", kTestPlugins};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, env);
    }
    // The stored paths under the tree, relative to it, sorted.
    std::vector<std::string> stored() {
        const Ran r = run({"search", "--db", db_, "--json"});
        std::vector<std::string> paths;
        for (const auto& line : r.lines()) {
            const std::string p = line.at("path").get<std::string>();
            paths.push_back(p.substr(dir_.string().size() + 1));
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::string db_;
};

TEST_F(Excludes, TheOptionsChooseWhatIsIndexedAndExcludedFilesLeaveTheIndex) {
    const std::vector<std::string> all = {".hidden",          ".notes.txt.swp", "cache/CACHEDIR.TAG",
                                          "cache/blob",       "film.part",      "ignored/.metahost-ignore",
                                          "ignored/a.txt",    "notes.txt",      "notes.txt~",
                                          "src/.git/config",  "src/build/out.o", "src/main.txt"};
    const struct Row {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> stored;
    } rows[] = {
        {"the defaults", {}, {".hidden", "notes.txt", "src/build/out.o", "src/main.txt"}},
        {"nothing left out", {"--no-default-excludes"}, all},
        {"a name glob and a path glob, with the defaults",
         {"--exclude", ".*", "--exclude", "src/build/*"},
         {"notes.txt", "src/main.txt"}},
        // After the run that stored everything, the same defaults remove what they exclude.
        {"back to the defaults", {}, {".hidden", "notes.txt", "src/build/out.o", "src/main.txt"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.options;
        args.push_back(dir_.string());
        const Ran r = index(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(stored(), row.stored);
    }
}

TEST_F(Excludes, TheConfigurationFileGivesRootsAndExcludesAndTheCommandLineWins) {
    const fs::path config = base_ / "config";
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", config.string()}};
    scratch_.write("config/metahost/config",
                   "# what to index when no PATH is given\n[index]\nroots=" + (dir_ / "src").string() +
                       ";" + (dir_ / "cache").string() + "\nexclude=build\n");
    Ran r = index({}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stored(), (std::vector<std::string>{"src/main.txt"}));

    r = index({"--exclude", "main.txt", (dir_ / "src").string()}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stored(), (std::vector<std::string>{"src/build/out.o"}));

    // What the notes importer dumps is discarded by index, unless the file says otherwise.
    const std::string notes = (fs::path(kSamples) / "notes").string();
    const std::vector<std::string> notes_run = {"index", "--db", db_, "--in-process", notes};
    EXPECT_EQ(run(notes_run, env).err.find("com_zorvo_dbgSessionName"), std::string::npos);
    fs::remove(db_);
    scratch_.write("config/metahost/config", "[index]\nplugin_output=show\n");
    EXPECT_NE(run(notes_run, env).err.find("com_zorvo_dbgSessionName"), std::string::npos);
    fs::remove(db_);
    std::vector<std::string> discarding = notes_run;
    discarding.insert(discarding.begin() + 1, {"--plugin-output", "discard"});
    EXPECT_EQ(run(discarding, env).err.find("com_zorvo_dbgSessionName"), std::string::npos) << "the option wins";

    scratch_.write("config/metahost/config", "[index]\nroot=/x\n");
    r = index({}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown key root"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find((config / "metahost/config").string()), std::string::npos) << r.err;
}

TEST_F(Excludes, TheHelpListsEveryDefault) {
    const Ran r = run({"help", "index"});
    for (const char* pattern : {"*~", ".*.swp", ".*.swx", "*.part", "*.crdownload", ".git", ".hg", ".svn",
                                ".metahost-ignore", "CACHEDIR.TAG", "--exclude", "--no-default-excludes",
                                "--one-file-system"}) {
        EXPECT_NE(r.out.find(pattern), std::string::npos) << pattern;
    }
}

}  // namespace
}  // namespace e2e
