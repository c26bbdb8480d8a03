// Manifest reading and the search path, as the host composes them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/install_layout.h"
#include "plugins/manifest.h"
#include "plugins/registry.h"
#include "support/temp_dir.h"

namespace metahost {
namespace {

// Exercises the way from manifest text to a list of importers, and the order of the directories
// searched for them. Manifest text is parsed into fields or refused with an exact reason,
// discovery reads the same good text from a scratch directory, and the search path tests compare
// plain strings without touching those directories. The last test changes the process environment
// and has to put it back.
const char* kGood = R"({"name": "x", "module": "x.so", "factory_id": "2c0ffee0-1234-4567-89ab-cdef012345dd",
  "factory_function": "MetadataImporterPluginFactory", "importer_type": "8B08C4BF-415B-11D8-B3F9-0003936726FC",
  "content_types": ["image/x-ilbm", "image/x-iff"]})";

TEST(Manifest, GoodManifestLocatesItsModuleBesideIt) {
    ImporterManifest m;
    std::string reason;
    ASSERT_TRUE(parse_manifest(kGood, "/opt/importers/x.importer.json", m, reason)) << reason;
    EXPECT_EQ(m.name, "x");
    // The module name is resolved against the manifest's own directory: x.so beside
    // /opt/importers/x.importer.json gives /opt/importers/x.so.
    EXPECT_EQ(m.module_path, "/opt/importers/x.so");
    EXPECT_EQ(m.factory_function, "MetadataImporterPluginFactory");
    // The first and last bytes pin the order: bytes follow the text from left to right, and
    // lower-case digits are accepted.
    EXPECT_EQ(m.factory_id.bytes[0], 0x2C);
    EXPECT_EQ(m.factory_id.bytes[15], 0xDD);
    EXPECT_EQ(m.content_types, (std::vector<std::string>{"image/x-ilbm", "image/x-iff"}));
}

TEST(Manifest, MalformedManifestsSayWhy) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Reasons are compared in full, so rewording one breaks its row. A text with several faults
    // reports a single one: {"name": 3} also lacks its module, yet the answer is about the name.
    const Case cases[] = {
        {"", "not valid JSON"},
        {"[1]", "not a JSON object"},
        {R"({"module": "m", "factory_id": "2C0FFEE0-1234-4567-89AB-CDEF012345DD"})", "no \"name\""},
        {R"({"name": 3})", "\"name\" is not a non-empty string"},
        // Another name could be a function of another signature.
        {R"({"name": "n", "module": "m", "factory_id": "2C0FFEE0-1234-4567-89AB-CDEF012345DD",
            "factory_function": "GetMetadataForFile", "importer_type": "8B08C4BF-415B-11D8-B3F9-0003936726FC"})",
         "\"factory_function\" is not MetadataImporterPluginFactory, the one factory a host calls"},
        {R"({"name": "n", "module": "m", "factory_id": "2C0FFEE0-1234-4567-89AB-CDEF012345D",
            "factory_function": "MetadataImporterPluginFactory", "importer_type": "8B08C4BF-415B-11D8-B3F9-0003936726FC"})",
         "\"factory_id\" is not a UUID"},
        {R"({"name": "n", "module": "m", "factory_id": "2C0FFEE0-1234-4567-89AB-CDEF012345DD",
            "factory_function": "MetadataImporterPluginFactory", "importer_type": "6EBC27C4-899C-11D8-84AE-0003936726FC",
            "content_types": ["a/b"]})",
         "\"importer_type\" is not the importer type 8B08C4BF-415B-11D8-B3F9-0003936726FC"},
        {R"({"name": "n", "module": "m", "factory_id": "2C0FFEE0-1234-4567-89AB-CDEF012345DD",
            "factory_function": "MetadataImporterPluginFactory", "importer_type": "8B08C4BF-415B-11D8-B3F9-0003936726FC",
            "content_types": "a/b"})",
         "\"content_types\" is not a non-empty array"},
        {R"({"name": "n", "module": "m", "factory_id": "2C0FFEE0-1234-4567-89AB-CDEF012345DD",
            "factory_function": "MetadataImporterPluginFactory", "importer_type": "8B08C4BF-415B-11D8-B3F9-0003936726FC",
            "content_types": ["a/b", ""]})",
         "\"content_types\" holds something other than a non-empty string"},
    };
    // A fresh reason for each row keeps an earlier row's text from passing for this one's.
    for (const auto& c : cases) {
        ImporterManifest m;
        std::string reason;
        EXPECT_FALSE(parse_manifest(c.text, "/p/m.importer.json", m, reason)) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text;
    }
}

TEST(Discovery, ADirectoryNamedTwiceIsSearchedOnce) {
    const testsupport::ScratchDir scratch("discovery");
    // Just the manifest is written, not the x.so it names; discovery is still expected to list the
    // importer and report no problem.
    scratch.write("importers/x.importer.json", kGood);
    const std::string dir = (scratch.path() / "importers").string();
    std::filesystem::create_directory_symlink(dir, scratch.path() / "link");
    struct Row {
        const char* name;
        std::string again;
    };
    const Row rows[] = {
        {"the same name", dir},
        {"with a slash", dir + "/"},
        {"with a dot", dir + "/."},
        {"through a link", (scratch.path() / "link").string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The missing directory between the two spellings must not count as a problem. The
        // repeated one must not be read again, or importer x would turn up a second time and could
        // be reported as shadowed.
        const Registry registry = discover_importers({dir, (scratch.path() / "missing").string(), row.again});
        ASSERT_EQ(registry.importers.size(), 1u);
        // The message is evaluated only when the check fails, that is when shadowed has an entry,
        // so front() is never called on an empty list.
        EXPECT_TRUE(registry.shadowed.empty()) << registry.shadowed.front().reason;
        EXPECT_TRUE(registry.problems.empty());
    }
}

TEST(SearchPath, OptionsThenEnvironmentThenInstalledThenBuildTree) {
    InstallLayout layout;
    layout.installed_plugins = "/prefix/lib/metahost/importers";
    layout.build_plugins = "/build/plugins";
    // Empty pieces between colons are dropped: "::/c::/d:" yields just /c and /d.
    EXPECT_EQ(plugin_search_path({"/a", "/b"}, "::/c::/d:", layout),
              (std::vector<std::string>{"/a", "/b", "/c", "/d", "/prefix/lib/metahost/importers", "/build/plugins"}));
    layout.build_plugins.clear();  // an installed program
    // A null environment value adds nothing, and neither does an empty build directory.
    EXPECT_EQ(plugin_search_path({}, nullptr, layout), (std::vector<std::string>{"/prefix/lib/metahost/importers"}));
}

TEST(SearchPath, OwnShareDirComesFirstAndSystemDirsStay) {
    const char* before = std::getenv("XDG_DATA_DIRS");
    // Copied because the changes to the variable below may invalidate the pointer getenv returned;
    // afterwards before is only compared with null.
    const std::string saved = before != nullptr ? before : "";
    ::unsetenv("XDG_DATA_DIRS");
    // With the variable unset, the standard default directories have to be written out, since
    // setting it replaces them.
    prepend_data_dir("/build/share");
    EXPECT_STREQ(std::getenv("XDG_DATA_DIRS"), "/build/share:/usr/local/share:/usr/share");
    prepend_data_dir("/build/share");  // once is enough
    EXPECT_STREQ(std::getenv("XDG_DATA_DIRS"), "/build/share:/usr/local/share:/usr/share");
    ::setenv("XDG_DATA_DIRS", "/opt/share", 1);
    // A value already set is kept as it is, without adding the defaults.
    prepend_data_dir("/build/share");
    EXPECT_STREQ(std::getenv("XDG_DATA_DIRS"), "/build/share:/opt/share");
    // Later tests in this process see the same environment. A variable that was unset is removed
    // again, not left empty. The checks above are EXPECTs, so a failed one still reaches this.
    if (before != nullptr) {
        ::setenv("XDG_DATA_DIRS", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_DIRS");
    }
}

}  // namespace
}  // namespace metahost
