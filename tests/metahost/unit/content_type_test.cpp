// Content types: a file whose name settles its type is typed without being
// opened, and every file gets the same type as from GIO's guess over its name
// and first bytes, over a small fixture and over a real tree.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "typing/content_type.h"
#include "support/temp_dir.h"

namespace metahost {
namespace {

namespace fs = std::filesystem;

// GIO's full answer, as metahost asked for every file before it typed some
// by name alone: the name and the first 4 KiB (as much as GIO reads itself).
std::string gio_full_guess(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(4096);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const auto got = static_cast<size_t>(in.gcount());
    gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(head.data()), got, nullptr);
    std::string out = type;
    g_free(type);
    return out;
}

class ContentType : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testsupport::make_temp_dir("metahost-types"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir_;
};

TEST_F(ContentType, NameDecidesWhenItsGlobIsTheOnlyOne) {
    struct Row {
        const char* name;
        const char* bytes;
        bool by_name;  // the name alone settles the type
    };
    const Row rows[] = {
        {"notes.txt", "%PDF-1.4 bytes that look like a PDF\n", true},  // the glob wins over the bytes
        {"README", "plain words\n", true},
        {"page.html", "<html><body>x</body></html>\n", false},  // several globs match
        {"script.py", "print(1)\n", false},
        {"no-extension", "%PDF-1.4\n", false},
        {"empty", "", false},
        {"empty.txt", "", true},
        {"archive.gz", "\x1f\x8b\x08\x00", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = write(row.name, row.bytes);
        EXPECT_EQ(content_type_from_name(path).has_value(), row.by_name);
        const FileType detected = detect_content_type(path);
        EXPECT_EQ(detected.problem, "");
        EXPECT_EQ(detected.content_type, gio_full_guess(path));
    }
}

TEST_F(ContentType, AFileIsOpenedOnlyWhenItsNameLeavesTheTypeOpen) {
    // Gone before it is typed: a name that settles the type does not open
    // the file, so nothing is found missing; a name that does not, does.
    const std::string by_name = write("listing.txt", "words\n");
    const std::string by_bytes = write("listing", "words\n");
    fs::remove(by_name);
    fs::remove(by_bytes);
    const FileType named = detect_content_type(by_name);
    EXPECT_EQ(named.content_type, "text/plain");
    EXPECT_FALSE(named.opened);
    EXPECT_EQ(named.problem, "");
    const FileType sniffed = detect_content_type(by_bytes);
    EXPECT_TRUE(sniffed.opened);
    EXPECT_EQ(sniffed.problem, "No such file or directory");
}

// Every regular file of a real tree gets GIO's full answer. The trees come from
// METAHOST_TYPE_TREES (colon-separated; the extra checks give all of
// /usr/share), otherwise two smaller system folders.
TEST_F(ContentType, EveryFileOfARealTreeGetsGiosFullAnswer) {
    const char* env = std::getenv("METAHOST_TYPE_TREES");
    std::stringstream trees(env != nullptr ? env : "/usr/share/mime:/usr/share/doc");
    size_t files = 0;
    size_t by_name = 0;
    size_t mismatches = 0;
    for (std::string root; std::getline(trees, root, ':');) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            const std::string path = it->path().string();
            const FileType detected = detect_content_type(path);
            if (!detected.problem.empty()) continue;
            ++files;
            if (content_type_from_name(path)) ++by_name;
            const std::string expected = gio_full_guess(path);
            if (detected.content_type != expected && ++mismatches <= 20) {
                ADD_FAILURE() << path << ": " << detected.content_type << ", GIO says " << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    if (files == 0) GTEST_SKIP() << "no files in the trees";
    std::cout << files << " files, " << by_name << " typed by name alone\n";
}

}  // namespace
}  // namespace metahost
