// Real ILBM and other IFF pictures from public image-format test suites and
// paint programs, read in place from the shared folder beside the checkout
// (skipped when it is absent). SOURCES.tsv describes each file's chunks; the
// expected outcome follows from that description by the reader's rules: only
// an outer "FORM" of type "ILBM" with a "BODY" among its own chunks is a
// picture, sized by the last "BMHD" before the body (0 x 0 without one).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_handles.h"
#include "ilbm_test_support.h"
#include "support/live_objects.h"
#include "support/plugin_loader.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int answer;  // 1, 0, or -1 for the read error
    int64_t w = -1;
    int64_t h = -1;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    if (o.answer < 0) return out << "read error";
    if (o.answer == 0) return out << "false";
    return out << "true " << o.w << " x " << o.h;
}

int64_t number_after(const std::string& text, const std::string& label, size_t from) {
    const size_t at = text.find(label, from);
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + label.size()));
}

// A shape reads "FORM:ILBM container_size=... | BMHD[20](w=131 h=131 ...) CMAP[48] BODY[9262] | notes".
Outcome expected_from(const std::string& shape) {
    if (shape.rfind("FORM:ILBM ", 0) != 0) return {0};
    const size_t start = shape.find(" | ");
    if (start == std::string::npos) return {0};
    const std::string chunks = shape.substr(start + 3, shape.find(" | ", start + 3) - (start + 3));
    const size_t body = chunks.find("BODY[");
    if (body == std::string::npos) return {0};
    const size_t bmhd = chunks.rfind("BMHD[", body);
    if (bmhd == std::string::npos) return {1, 0, 0};
    return {1, number_after(chunks, "w=", bmhd), number_after(chunks, "h=", bmhd)};
}

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, by);) fields.push_back(field);
    return fields;
}

TEST(RealFiles, EachGivesWhatTheRulesGive) {
    const fs::path dir = ILBM_REAL_FILES_DIR;
    if (!fs::exists(dir / "SOURCES.tsv")) GTEST_SKIP() << "no shared folder of real files";

    std::ifstream sources(dir / "SOURCES.tsv");
    std::string line;
    ASSERT_TRUE(std::getline(sources, line));
    const std::vector<std::string> header = split(line, '\t');
    const auto column = [&](const char* name) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const size_t fileColumn = column("file");
    const size_t shapeColumn = column("shape");
    ASSERT_LT(shapeColumn, header.size());

    testsupport::LoadedPlugin plugin("ilbm_extractor");
    testsupport::Importer importer(plugin.factory());
    testsupport::LiveObjects live;
    std::set<std::string> described;
    int pictures = 0;
    while (std::getline(sources, line)) {
        const std::vector<std::string> fields = split(line, '\t');
        ASSERT_GT(fields.size(), shapeColumn) << line;
        const std::string& name = fields[fileColumn];
        SCOPED_TRACE(name + ": " + fields[shapeColumn]);
        described.insert(name);

        HostObject* dict = host_dict_new();
        host::Ref path(host_string_from_path((dir / name).c_str()));
        Outcome got{-1};
        try {
            got.answer = importer.import(dict, host_string_constant("image/x-ilbm"), path.get());
        } catch (const host::HostError&) {
        }
        if (got.answer == 1) {
            got.w = ilbmtest::stored_number(dict, host_attr_pixel_width);
            got.h = ilbmtest::stored_number(dict, host_attr_pixel_height);
            ++pictures;
        } else {
            EXPECT_EQ(host_dict_count(dict), 0u);
        }
        host_release(dict);
        EXPECT_EQ(got, expected_from(fields[shapeColumn]));
    }
    EXPECT_GT(pictures, 0);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "SOURCES.tsv") {
            EXPECT_TRUE(described.count(name)) << name << " is not described";
        }
    }
    EXPECT_NO_LIVE_CHANGE(live);
    EXPECT_EQ(host_release_scope_depth(), 0u);
}

}  // namespace
