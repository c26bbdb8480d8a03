// What the index's walk leaves out: name and path patterns, the default
// list, directories marked not to be indexed, other file systems; and the
// configuration file that can name them.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/config_file.h"
#include "engine/exclude_rules.h"
#include "engine/path_walk.h"
#include "support/temp_dir.h"

namespace metahost {
namespace {

namespace fs = std::filesystem;

TEST(ExcludeRules, PatternsMatchNamesOrPaths) {
    const struct Row {
        const char* name;
        std::vector<std::string> patterns;
        const char* entry;  // the entry's name
        const char* path;   // its walked path
        bool excluded;
    } rows[] = {
        {"a backup", kDefaultExcludes, "notes.txt~", "/h/notes.txt~", true},
        {"a hidden backup", kDefaultExcludes, ".notes~", "/h/.notes~", true},
        {"a swap file", kDefaultExcludes, ".two.dbgnotes.swp", "/h/.two.dbgnotes.swp", true},
        {"a swap file not hidden", kDefaultExcludes, "two.swp", "/h/two.swp", false},
        {"a partial download", kDefaultExcludes, "film.mkv.part", "/h/film.mkv.part", true},
        {"a browser download", kDefaultExcludes, "x.crdownload", "/h/x.crdownload", true},
        {"version control", kDefaultExcludes, ".git", "/h/p/.git", true},
        {"a name that only begins so", kDefaultExcludes, ".gitignore", "/h/p/.gitignore", false},
        {"an ordinary file", kDefaultExcludes, "a.dbgnotes", "/h/a.dbgnotes", false},
        {"hidden files stay", kDefaultExcludes, ".profile", "/h/.profile", false},
        {"hidden files on request", {".*"}, ".profile", "/h/.profile", true},
        {"a bracket glob", {"*.[oa]"}, "x.o", "/h/x.o", true},
        {"a question mark", {"?.txt"}, "ab.txt", "/h/ab.txt", false},
        {"a path pattern's tail", {"build/*.o"}, "x.o", "/h/p/build/x.o", true},
        {"a star stops at a slash", {"build/*.o"}, "x.o", "/h/p/build/sub/x.o", false},
        {"a whole absolute path", {"/h/p/tmp"}, "tmp", "/h/p/tmp", true},
        {"an absolute path elsewhere", {"/h/p/tmp"}, "tmp", "/h/q/tmp", false},
        {"a relative walked path", {"p/cache"}, "cache", "p/cache", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ExcludeRules(row.patterns).excludes(row.entry, row.path), row.excluded);
    }
}

class ExcludingWalk : public ::testing::Test {
protected:
    void SetUp() override { root_ = testsupport::make_temp_dir("metahost-exclude"); }
    void TearDown() override { fs::remove_all(root_); }

    // Creates the parent directories first, so tests can name nested files in any order. Content
    // matters only for files whose text is read, such as CACHEDIR.TAG.
    void file(const std::string& relative, const std::string& content = "x") const {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << content;
    }
    // Walks the fixture's root and returns the paths relative to it, in the walk's own order; the
    // tests compare whole vectors, so that order counts.
    std::vector<std::string> walked(const ExcludeRules& rules, bool one_file_system = false) const {
        WalkOptions options;
        // The options hold only a pointer, so the rules must outlive the walk; the caller's
        // reference sees to that.
        options.excludes = &rules;
        options.one_file_system = one_file_system;
        std::vector<std::string> out;
        // Cuts the root and the slash after it: "ROOT/keep/a.txt" becomes "keep/a.txt". An entry
        // for the root itself would make substr throw, so the walk must give only what lies below
        // it.
        for (const auto& e : walk_paths({root_.string()}, options)) out.push_back(e.path.substr(root_.string().size() + 1));
        return out;
    }
    fs::path root_;
};

TEST_F(ExcludingWalk, MarkedDirectoriesAndVersionControlAreLeftOut) {
    file("keep/a.txt");
    file("keep/.a.txt.swp");
    file("keep/CACHEDIR.TAG", "not the signature\n");  // an ordinary file of that name
    file("project/.git/config");
    file("project/src.txt");
    file("ignored/.metahost-ignore", "");
    file("ignored/a.txt");
    file("cache/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n# a cache\n");
    file("cache/blob");
    const ExcludeRules defaults(kDefaultExcludes);
    // Six of the nine files go: the swap file, .git/config, and both files in each of "ignored"
    // and "cache", the marker files among them. "CACHEDIR.TAG" precedes "a.txt" because capitals
    // sort first by byte value.
    EXPECT_EQ(walked(defaults),
              (std::vector<std::string>{"keep/CACHEDIR.TAG", "keep/a.txt", "project/src.txt"}));
    // With no patterns and false as the second argument, the directory markers have no effect
    // either, so all nine files come back.
    const ExcludeRules none({}, false);
    EXPECT_EQ(walked(none).size(), 9u);
}

TEST_F(ExcludingWalk, OneFileSystemStaysOnTheRootsDevice) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system inside the tree needs root";
    file("here.txt");
    fs::create_directory(root_ / "mnt");
    // In a child with a mount namespace of its own, a tmpfs inside the tree.
    const pid_t pid = ::fork();
    // The child reports only through its exit status: 3 when the mount could not be set up, 0 when
    // both walks were right, 1 otherwise. It leaves by _exit, so it never reaches the fixture's
    // TearDown or the rest of the test run.
    if (pid == 0) {
        // The mounts are made private before the tmpfs is added; with shared propagation it could
        // also appear in the parent's namespace. The mount goes away with the child's namespace,
        // leaving the parent an empty "mnt" to remove.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", (root_ / "mnt").c_str(), "tmpfs", 0, nullptr) != 0) {
            ::_exit(3);
        }
        // Written after the mount, so the file lies on the tmpfs, a different device from
        // here.txt.
        file("mnt/there.txt");
        const ExcludeRules none({}, false);
        const bool across = walked(none) == std::vector<std::string>{"here.txt", "mnt/there.txt"};
        const bool stays = walked(none, true) == std::vector<std::string>{"here.txt"};
        ::_exit(across && stays ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Status 3 means the environment refused the namespace or the mount, which is a skip; a child
    // killed by a signal falls through and fails the check below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no mount namespace here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// HOME is set to a fixed directory so that "~/" expands predictably, "~/Documents" to
// "/home/u/Documents"; it stays set for later tests in the same process.
TEST(ConfigFile, ReadsTheKnownKeysAndRefusesTheRest) {
    const testsupport::ScratchDir dir("metahost-config");
    const std::string path = (dir.path() / "config").string();
    ::setenv("HOME", "/home/u", 1);
    const struct Row {
        const char* name;
        const char* text;
        const char* error;  // a part of the error, or null
    } rows[] = {
        {"every key",
         "# unattended indexing\n[index]\nroots=~/Documents;/srv/share\nexclude=*.iso;node_modules\n"
         "one_file_system=true\nplugin_output=discard\ndb=~/idx.db\n",
         nullptr},
        {"a misspelt key", "[index]\nroot=~/Documents\n", "unknown key root"},
        {"another group", "[watch]\nroots=/x\n", "unknown group [watch]"},
        {"a relative root", "[index]\nroots=Documents\n", "neither absolute nor under ~/"},
        {"not a boolean", "[index]\none_file_system=maybe\n", "one_file_system"},
        {"not a key file", "roots=/x\n", "config"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // it is read; opening it truncates the previous row's text.
        std::ofstream(path) << row.text;
        if (row.error != nullptr) {
            try {
                read_config_file(path);
                ADD_FAILURE() << "no error";
            } catch (const ConfigError& e) {
                EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
                // rfind from position 0 gives 0 only if the message starts with the path, so each
                // error must name its file first.
                EXPECT_EQ(std::string(e.what()).rfind(path, 0), 0u) << e.what();
            }
            continue;
        }
        // Reached only by rows without an error. The expected values below are those of "every
        // key", so another valid row would need its own.
        const ConfigFile c = read_config_file(path);
        EXPECT_EQ(c.path, path);
        EXPECT_EQ(c.roots, (std::vector<std::string>{"/home/u/Documents", "/srv/share"}));
        EXPECT_EQ(c.exclude, (std::vector<std::string>{"*.iso", "node_modules"}));
        EXPECT_EQ(c.one_file_system, true);
        EXPECT_EQ(c.plugin_output, "discard");
        EXPECT_EQ(c.db, "/home/u/idx.db");
    }
    // A missing file is not an error: the result comes back with an empty path, whereas a file
    // that was read gives its own.
    EXPECT_TRUE(read_config_file((dir.path() / "none").string()).path.empty());
}

}  // namespace
}  // namespace metahost
