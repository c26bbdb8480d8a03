// Registration: the search path's order, manifests that are malformed or
// name a module that does not load, and metahost list.
#include "e2e/run_metahost.h"

namespace e2e {
namespace {

using nlohmann::json;

class MetahostRegistration : public Scratch {
protected:
    // A manifest in `dir` with the given fields over a valid default.
    void manifest(const std::string& dir, const std::string& name, const json& fields) {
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
    manifest("second", "session_extractor", {{"module", "missing.so"}});
    manifest("second", "other_importer", {{"module", scripted}, {"factory_id", "0B7C3A52-6E1D-4F80-9A2B-5C6D7E8F9012"}});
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
    for (const auto& shipped : testsupport::kShippedImporters) {
        if (shipped.name != expected[0]) expected.push_back(shipped.name);
    }
    ASSERT_EQ(names, expected);
    EXPECT_EQ(modules[0], scripted);

    const Ran imported = run({"import", "--json", "--plugins", path("first").string(), kSamples + "/notes/session-7"});
    EXPECT_EQ(imported.line_for("session-7")["attributes"]["test_importer"], "scripted_importer");
}

TEST_F(MetahostRegistration, BrokenManifestsAndModulesAreReportedOnceAndSkipped) {
    write("plugins/not-json.importer.json", "{ this is not json");
    manifest("plugins", "no_name", {{"name", nullptr}});
    manifest("plugins", "bad_uuid", {{"factory_id", "not-a-uuid"}});
    manifest("plugins", "other_type", {{"importer_type", "6EBC27C4-899C-11D8-84AE-0003936726FC"}});
    manifest("plugins", "no_types", {{"content_types", json::array()}});
    // Valid manifests whose modules fail: missing, and without the named factory.
    manifest("plugins", "absent_module", {{"content_types", {"text/x-csrc"}}});
    manifest("plugins", "no_factory", {{"module", kTestPlugins + "/scripted_importer.so"},
                                       {"factory_function", "NoSuchFactory"},
                                       {"content_types", {"text/x-csrc"}}});
    for (int i = 0; i < 8; ++i) write("files/" + std::to_string(i) + ".c", "int x;\n");
    write("files/notes.dbgnotes", "session: still imported\n");

    const Ran r = run({"import", "--json", "-j", "4", "--plugins", path("plugins").string(), path("files").string()});
    EXPECT_EQ(r.status, 1) << "a plug-in that fails to register or load fails the run";
    const char* problems[] = {"not-json.importer.json skipped: not valid JSON",
                              "no_name.importer.json skipped: \"name\" is not a non-empty string",
                              "bad_uuid.importer.json skipped: \"factory_id\" is not a UUID",
                              "other_type.importer.json skipped: \"importer_type\" is not the importer type",
                              "no_types.importer.json skipped: \"content_types\" is not a non-empty array",
                              "importer absent_module skipped: ",
                              "importer no_factory skipped: no factory function NoSuchFactory"};
    for (const char* p : problems) EXPECT_EQ(r.count_in_err(p), 1u) << p << "\n" << r.err;
    for (int i = 0; i < 8; ++i) {
        const json line = r.line_for(std::to_string(i) + ".c");
        EXPECT_EQ(line["status"], "unsupported");
        EXPECT_EQ(line["detail"], "no importer for this type loads");
    }
    EXPECT_EQ(r.line_for("notes.dbgnotes")["status"], "imported") << "the other importers still work";

    const Ran listed = run({"list", "--plugins", path("plugins").string()});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.out.find("absent_module\n  content types: text/x-csrc\n  factory id: "
                              "4FB07E96-A253-43C4-DE6F-901234567890\n  module: " +
                              path("plugins/absent_module.so").string() + "\n  loads: no ("),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("session_extractor\n"), std::string::npos);
}

TEST_F(MetahostRegistration, BuildTreeImportersNeedNoOption) {
    const Ran r = run({"list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), std::size(testsupport::kShippedImporters)) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& shipped = testsupport::kShippedImporters[i];
        SCOPED_TRACE(shipped.name);
        EXPECT_EQ(lines[i]["name"], shipped.name);
        EXPECT_EQ(lines[i]["factory_id"], shipped.factoryID);
        EXPECT_EQ(lines[i]["content_types"], json(std::vector<std::string>(shipped.contentTypes.begin(),
                                                                             shipped.contentTypes.end())));
        EXPECT_EQ(lines[i]["loads"], true);
    }
}

}  // namespace
}  // namespace e2e
