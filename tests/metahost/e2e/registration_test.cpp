// Registration: the search path's order, manifests that are malformed or
// name a module that does not load, and metahost list.
#include <sys/stat.h>

#include "e2e/run_metahost.h"

namespace e2e {
namespace {

using nlohmann::json;

// Runs the real metahost on importer manifests written for each test and checks what it registers,
// skips and reports. A test first writes its manifests below the scratch directory, since run
// returns only after the child process has ended, then judges the run by exit status, JSON lines
// and messages on standard error. Both list and import are exercised, because a failed load has to
// show in either command. Messages are counted rather than just searched for, so a problem
// repeated for several files or threads fails the test.
class MetahostRegistration : public Scratch {
protected:
    // A manifest in `dir` with the given fields over a valid default.
    void manifest(const std::string& dir, const std::string& name, const json& fields) {
        // The fields replace whole values of manifest_json's defaults, and a null stays in the
        // text: {"name", nullptr} writes "name": null rather than dropping the key. The file name
        // comes from the `name` argument, so even that manifest can be recognised in a message.
        write(dir + "/" + name + ".importer.json", manifest_json(name, fields));
    }
};

TEST_F(MetahostRegistration, SearchPathOrderFirstManifestOfANameWins) {
    // The same name in --plugins and in METAHOST_PLUGIN_PATH: --plugins wins;
    // both shadow the build tree's session_extractor.
    const std::string scripted = kTestPlugins + "/scripted_importer.so";
    manifest("first", "session_extractor",
             {{"module", scripted}, {"factory_id", "0B7C3A52-6E1D-4F80-9A2B-5C6D7E8F9012"},
              {"content_types", {"text/x-debug-session-notes"}}});
    // Names a module that does not exist, so if this manifest won over the one in "first", the
    // exit status, "loads" and modules[0] would all differ from what is expected below.
    manifest("second", "session_extractor", {{"module", "missing.so"}});
    manifest("second", "other_importer",
             {{"module", kTestPlugins + "/crashing_importer.so"}, {"factory_id", "1C8D4B63-7F2E-4091-AB3C-6D7E8F901234"}});
    // The colons at both ends give the path an empty first and last entry; the exact list of names
    // below shows that these add no importers.
    const std::map<std::string, std::string> env = {{"METAHOST_PLUGIN_PATH", ":" + path("second").string() + ":"}};
    const Ran r = run({"list", "--json", "--plugins", path("first").string()}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names, modules;
    for (const auto& l : r.lines()) {
        names.push_back(l["name"]);
        modules.push_back(l["module"]);
        EXPECT_EQ(l["loads"], true) << l;
    }
    // The two shadowing manifests first, then the build tree's other importers.
    std::vector<std::string> expected = {"session_extractor", "other_importer"};
    // Builds the expected tail from the shipped table in its own order, leaving out
    // session_extractor because its name is already taken by the manifest in "first".
    for (const auto& shipped : testsupport::kShippedImporters) {
        if (shipped.name != expected[0]) expected.push_back(shipped.name);
    }
    // Stops the test on a mismatch, so modules[0] is read only when there is at least one line.
    ASSERT_EQ(names, expected);
    EXPECT_EQ(modules[0], scripted);
    // Each manifest of a name already taken is named, without failing the run.
    EXPECT_EQ(r.count_in_err(path("second/session_extractor.importer.json").string() +
                             " ignored: importer session_extractor is already registered by " +
                             path("first/session_extractor.importer.json").string()),
              1u)
        << r.err;
    // The needle has no directory, so it matches the message for the manifest in "second" and the
    // one for the build tree's: two in all, with "first" as the winner.
    EXPECT_EQ(r.count_in_err("session_extractor.importer.json ignored: "), 2u) << "and the build tree's\n" << r.err;

    // Listing shows which manifest was chosen; importing a sample shows that its module also does
    // the work. No env is passed, so this run sees "first" and the build tree but not "second".
    const Ran imported = run({"import", "--json", "--plugins", path("first").string(), kSamples + "/notes/session-7"});
    EXPECT_EQ(imported.line_for("session-7")["attributes"]["test_importer"], "scripted_importer");
}

TEST_F(MetahostRegistration, BrokenManifestsAndModulesAreReportedOnceAndSkipped) {
    write("plugins/not-json.importer.json", "{ this is not json");
    // This and the next malformed manifests keep the default factory id, which absent_module below
    // uses too. They must be refused without claiming that id, or absent_module would be skipped
    // as a duplicate instead of for its module.
    manifest("plugins", "no_name", {{"name", nullptr}});
    manifest("plugins", "bad_uuid", {{"factory_id", "not-a-uuid"}});
    // A well-formed UUID, so it is refused for differing from kImporterTypeText and not for its
    // syntax.
    manifest("plugins", "other_type", {{"importer_type", "6EBC27C4-899C-11D8-84AE-0003936726FC"}});
    manifest("plugins", "no_types", {{"content_types", json::array()}});
    // Another name could be a function of any signature: only the factory's is called.
    manifest("plugins", "other_factory", {{"factory_function", "GetMetadataForFile"}});
    // Only small regular files are read: not a FIFO (it would block), not a
    // device (it never ends), nothing large.
    ASSERT_EQ(::mkfifo(path("plugins/fifo.importer.json").c_str(), 0600), 0);
    // A link needs no privileges, unlike making a device node. The expected message names a
    // character device, so the file type has to be judged on the link's target.
    fs::create_symlink("/dev/zero", path("plugins/zero.importer.json"));
    // 2 << 20 is 2097152 bytes, twice the limit of 1048576 that the expected message names.
    fs::resize_file(write("plugins/large.importer.json", "{}"), 2 << 20);
    // A factory id that an earlier manifest registered: its instances could not be told apart.
    manifest("plugins", "a_first", {{"factory_id", "0B7C3A52-6E1D-4F80-9A2B-5C6D7E8F9012"},
                                    {"module", kTestPlugins + "/scripted_importer.so"},
                                    {"content_types", {"application/x-unused"}}});
    // The expected message names a_first as the holder of the id, so a_first has to be registered
    // before this one; its file name also sorts first.
    manifest("plugins", "same_id", {{"factory_id", "0B7C3A52-6E1D-4F80-9A2B-5C6D7E8F9012"}});
    // Valid manifests whose modules fail: missing, without the factory, and
    // one whose instance counts under another factory id than its manifest's.
    manifest("plugins", "absent_module", {{"content_types", {"text/x-csrc"}}});
    // This manifest and wrong_id carry ids of their own. With the default id they would clash with
    // absent_module at registration, and their modules would not be tried.
    manifest("plugins", "no_factory", {{"module", kTestPlugins + "/../lib/libhost_services.so"},
                                       {"factory_id", "5AB07E96-A253-43C4-DE6F-901234567890"},
                                       {"content_types", {"text/x-csrc"}}});
    // The same module loads under 1C8D4B63-7F2E-4091-AB3C-6D7E8F901234 in the search path test, so
    // the id is what makes it fail here.
    manifest("plugins", "wrong_id", {{"module", kTestPlugins + "/crashing_importer.so"},
                                     {"factory_id", "6CB07E96-A253-43C4-DE6F-901234567890"},
                                     {"content_types", {"text/x-csrc"}}});
    // Eight files of the type that all three failing importers claim, imported with -j 4, give
    // each load failure many chances to be reported again. They lie beside "plugins", not in it,
    // so the manifests are not imported themselves.
    for (int i = 0; i < 8; ++i) write("files/" + std::to_string(i) + ".c", "int x;\n");
    write("files/notes.dbgnotes", "session: still imported\n");

    const Ran r = run({"import", "--json", "-j", "4", "--plugins", path("plugins").string(), path("files").string()});
    EXPECT_EQ(r.status, 1) << "a plug-in that fails to register or load fails the run";
    const char* problems[] = {
        "not-json.importer.json skipped: not valid JSON",
        "no_name.importer.json skipped: \"name\" is not a non-empty string",
        "bad_uuid.importer.json skipped: \"factory_id\" is not a UUID",
        "other_type.importer.json skipped: \"importer_type\" is not the importer type",
        "no_types.importer.json skipped: \"content_types\" is not a non-empty array",
        "other_factory.importer.json skipped: \"factory_function\" is not MetadataImporterPluginFactory",
        "fifo.importer.json skipped: a FIFO, not a regular file",
        "zero.importer.json skipped: a character device, not a regular file",
        "large.importer.json skipped: larger than 1048576 bytes",
        "same_id.importer.json skipped: factory id 0B7C3A52-6E1D-4F80-9A2B-5C6D7E8F9012 is already registered by "
        "importer a_first",
        "importer absent_module skipped: ",
        "importer no_factory skipped: no factory function MetadataImporterPluginFactory",
        "importer wrong_id skipped: the factory's instance is not registered under the factory id "
        "6CB07E96-A253-43C4-DE6F-901234567890",
    };
    for (const char* p : problems) EXPECT_EQ(r.count_in_err(p), 1u) << p << "\n" << r.err;
    for (int i = 0; i < 8; ++i) {
        // line_for matches the end of a path and returns the first hit, so the names must stay
        // single digits: with ten or more files, "0.c" could also find "10.c".
        const json line = r.line_for(std::to_string(i) + ".c");
        EXPECT_EQ(line["status"], "unsupported");
        EXPECT_EQ(line["detail"], "no importer for this type loads");
    }
    EXPECT_EQ(r.line_for("notes.dbgnotes")["status"], "imported") << "the other importers still work";
    EXPECT_EQ(r.err.find("still alive"), std::string::npos) << r.err;

    const Ran listed = run({"list", "--plugins", path("plugins").string()});
    EXPECT_EQ(listed.status, 1);
    // The default module name is relative, and the listing shows it resolved against the
    // manifest's directory. The match ends at "no (", which leaves the wording of the load error
    // open.
    EXPECT_NE(listed.out.find("absent_module\n  content types: text/x-csrc\n  factory id: "
                              "4FB07E96-A253-43C4-DE6F-901234567890\n  module: " +
                              path("plugins/absent_module.so").string() + "\n  loads: no ("),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("session_extractor\n"), std::string::npos);
}

TEST_F(MetahostRegistration, FactoryThatThrowsIsALoadFailureReportedOnce) {
    // One manifest serves every row below; the environment variable set for the child picks how
    // the factory fails.
    manifest("plugins", "faulty", {{"module", kTestPlugins + "/faulty_factory.so"}, {"content_types", {"text/x-csrc"}}});
    for (int i = 0; i < 6; ++i) write("files/" + std::to_string(i) + ".c", "int x;\n");
    write("files/notes.dbgnotes", "session: still imported\n");
    // `how` is the variable's value. `reason` has to be the complete text, because the listing's
    // "reason" is compared for equality, while the import message is searched for it after a
    // prefix.
    struct Row {
        const char* how;
        const char* reason;
    };
    const Row rows[] = {
        {"raise", "the factory raised FactoryError: the factory raised"},
        {"throw-std", "the factory threw std::runtime_error: the factory threw"},
        {"throw-int", "the factory threw int: an exception of type int was thrown"},
        {"open-scope", "the factory returned with 1 release scope of its own still open"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        const std::map<std::string, std::string> env = {{"METAHOST_TEST_FACTORY", row.how}};
        const Ran r = run({"import", "--json", "-j", "3", "--plugins", path("plugins").string(), path("files").string()},
                          env);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.count_in_err(std::string("importer faulty skipped: ") + row.reason), 1u) << r.err;
        EXPECT_EQ(r.line_for("0.c")["status"], "unsupported");
        EXPECT_EQ(r.line_for("notes.dbgnotes")["status"], "imported");

        const Ran listed = run({"list", "--json", "--plugins", path("plugins").string()}, env);
        EXPECT_EQ(listed.status, 1) << listed.err;
        // The faulty importer is the first line because --plugins comes before the build tree in
        // the search path.
        EXPECT_EQ(listed.lines().at(0)["reason"], row.reason);
    }
}

TEST_F(MetahostRegistration, BuildTreeImportersNeedNoOption) {
    // The child starts with METAHOST_PLUGIN_PATH unset and XDG_CONFIG_HOME pointing nowhere, so
    // the caller's own settings cannot add importers to the list.
    const Ran r = run({"list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = r.lines();
    // Stops the test on a different count, because the loop uses the same index for the lines and
    // for the shipped table, whose order the output must follow.
    ASSERT_EQ(lines.size(), std::size(testsupport::kShippedImporters)) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& shipped = testsupport::kShippedImporters[i];
        SCOPED_TRACE(shipped.name);
        EXPECT_EQ(lines[i]["name"], shipped.name);
        EXPECT_EQ(lines[i]["factory_id"], shipped.factoryID);
        // Copied into a vector of strings so that both sides are JSON arrays; the order of the
        // types counts in the comparison.
        EXPECT_EQ(lines[i]["content_types"], json(std::vector<std::string>(shipped.contentTypes.begin(),
                                                                             shipped.contentTypes.end())));
        EXPECT_EQ(lines[i]["loads"], true);
    }
}

}  // namespace
}  // namespace e2e
