// The extraction end to end, through the plug-in loaded as a host loads it:
// what is stored, what is not, the read error passing out of the import call,
// and nothing left behind by any of them.
#include <fstream>
#include <iterator>
#include <string>

#include "host/host_handles.h"
#include "ilbm_test_support.h"
#include "support/live_objects.h"
#include "support/plugin_loader.h"

namespace {

using namespace ilbmtest;  // fixtures and helpers

// Six CMAP bytes make two entries, an even count, so no pad follows. The reader asks for memory
// twice here, first for the table and then for the body, and the rows below that fail request 1 or
// 2 rely on that order.
const Bytes kPicture = cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 6, 0xF0, 0, 0, 0, 0xA0, 0x50},
                            {'B', 'O', 'D', 'Y', 0, 0, 0, 2, 0xAB, 0xCD}});

// Takes the caller's file and line so that a failure names the test line that used the macro. A
// missing key reads as -1 and so fails the comparison.
void expect_size(const char* file, int line, HostObject* dict, int64_t w, int64_t h) {
    ::testing::ScopedTrace trace(file, line, "stored pixel size");
    EXPECT_EQ(stored_number(dict, host_attr_pixel_width), w);
    EXPECT_EQ(stored_number(dict, host_attr_pixel_height), h);
}
#define EXPECT_SIZE(dict, w, h) expect_size(__FILE__, __LINE__, (dict), (w), (h))

// Members are built in declaration order and destroyed in reverse: the importer needs the
// plug-in's factory, so the plug-in must come first and go last. The destructor body releases the
// dictionary before any member goes, while the plug-in is still loaded. GoogleTest makes a new
// fixture for each test, so each starts with an empty dictionary.
class Extraction : public ::testing::Test {
protected:
    Extraction() : plugin_("ilbm_extractor"), importer_(plugin_.factory()), dir_("ilbm_extraction_test") {}
    ~Extraction() override { host_release(dict_); }

    // The Ref gives the path string back on return and also when the read error passes through,
    // which the live-object checks depend on.
    Boolean import(const std::string& path, const char* contentType = "image/x-ilbm") const {
        host::Ref p(host_string_from_path(path.c_str()));
        return importer_.import(dict_, host_string_constant(contentType), p.get());
    }
    std::string write(const std::string& name, const Bytes& bytes) const { return dir_.write(name, bytes); }

    testsupport::LoadedPlugin plugin_;
    testsupport::Importer importer_;
    testsupport::ScratchDir dir_;
    HostObject* dict_ = host_dict_new();
};

TEST_F(Extraction, StoresWidthThenHeightHeldByTheDictionaryAlone) {
    const std::string path = write("picture.ilbm", kPicture);
    // Counting starts after the fixture has made its dictionary, so that object is part of the
    // baseline. Three imports each store a pair; a difference of two at the end shows that no
    // replaced pair stayed alive.
    testsupport::LiveObjects live;
    for (const char* type : {"image/x-ilbm", "text/plain", "application/octet-stream"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(import(path, type), 1) << "the bytes decide, not the content type";
        EXPECT_SIZE(dict_, 300, 200);
    }
    // Stops the test on a wrong count, because the lines below index entries 0 and 1.
    ASSERT_EQ(host_dict_count(dict_), 2u);
    EXPECT_EQ(host_dict_key_at(dict_, 0), host_attr_pixel_width) << "the width is set first";
    EXPECT_EQ(host_retain_count(host_dict_value_at(dict_, 0)), 1u);
    EXPECT_EQ(host_retain_count(host_dict_value_at(dict_, 1)), 1u);
    EXPECT_EQ(live.delta(HostKindNumber), 2) << "only the two stored numbers outlive the calls";
    EXPECT_EQ(live.delta(HostKindData), 0);
    EXPECT_EQ(live.delta(HostKindScope), 0);
    EXPECT_EQ(host_release_scope_depth(), 0u);
}

// FF FF read as signed would arrive as -1 and 80 00 as -32768. The second row reuses the
// dictionary filled by the first, so it passes only if zeros are really stored over 65535 and
// 32768.
TEST_F(Extraction, SizesAreWidenedWithoutSign) {
    struct Row {
        const char* name;
        Bytes data;
        int64_t w, h;
    } rows[] = {
        {"65535 x 32768",
         cat({kForm,
              {'B', 'M', 'H', 'D', 0, 0, 0, 20, 0xFF, 0xFF, /* w */ 0x80, 0x00, /* h */
               0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0},
              kEmptyBody}),
         65535, 32768},
        {"BODY before any BMHD: 0 x 0", cat({kForm, kEmptyBody}), 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(import(write("sized", row.data)), 1);
        EXPECT_SIZE(dict_, row.w, row.h);
    }
}

TEST_F(Extraction, ReplacesEarlierValuesAndKeepsOtherKeys) {
    HostObject* other = host_string_constant("other");
    host::Ref one(host_number_new(1));
    host::Ref two(host_number_new(2));
    host_dict_set(dict_, host_attr_pixel_width, one.get());
    // The height and the unrelated key start with the same number object. Replacing the height
    // must leave the value under the other key readable, which the last check confirms.
    host_dict_set(dict_, host_attr_pixel_height, two.get());
    host_dict_set(dict_, other, two.get());
    EXPECT_EQ(import(write("picture.ilbm", kPicture)), 1);
    EXPECT_SIZE(dict_, 300, 200);
    EXPECT_EQ(host_dict_count(dict_), 3u);
    EXPECT_EQ(stored_number(dict_, other), 2);
}

// The last row's ANNO claims 256 bytes with one left. A skip past the end counts as a picture
// without a body, not as a read error, and the BMHD already read must not reach the dictionary.
TEST_F(Extraction, NotAPictureAnswersFalseAndStoresNothing) {
    struct Row {
        const char* name;
        std::string path;
    } rows[] = {
        {"missing file", (dir_.path() / "missing").string()},
        {"a directory", dir_.path().string()},
        {"not FORM", write("riff", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E'})},
        {"another form type", write("pbm", cat({{'F', 'O', 'R', 'M', 0, 0, 0, 40, 'P', 'B', 'M', ' '}, kBmhd300x200,
                                                 kEmptyBody}))},
        {"ILBM with a BMHD but no BODY", write("nobody", cat({kForm, kBmhd300x200}))},
        {"last chunk claiming more than remains",
         write("longskip", cat({kForm, kBmhd300x200, {'A', 'N', 'N', 'O', 0, 0, 1, 0, 'x'}}))},
    };
    testsupport::LiveObjects live;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(import(row.path), 0);
        EXPECT_EQ(host_dict_count(dict_), 0u);
        EXPECT_EQ(host_release_scope_depth(), 0u);
    }
    EXPECT_NO_LIVE_CHANGE(live);
}

// Data cut short, each row while a different set of buffers is held.
const struct CutCase {
    const char* name;
    Bytes data;
} kCutShort[] = {
    {"empty file", {}},
    {"5 bytes", {'F', 'O', 'R', 'M', 0}},
    {"FORM without its type", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L'}},
    {"BMHD cut short", cat({kForm, {'B', 'M', 'H', 'D', 0, 0, 0, 20, 0x01, 0x2C}})},
    {"stray bytes behind the last chunk", cat({kForm, kBmhd300x200, {'A', 'B'}})},
    {"CMAP cut short, its table held", cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 48, 1, 2, 3, 4}})},
    {"BODY cut short behind a colour table",
     cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 3, 1, 2, 3, 0},
          {'B', 'O', 'D', 'Y', 0, 0, 0, 9, 1, 2}})},
    {"BODY claiming 4 GiB", cat({kForm, kBmhd300x200, {'B', 'O', 'D', 'Y', 0xFF, 0xFF, 0xFF, 0xFF, 1}})},
};

TEST_F(Extraction, ReadErrorLeavesTheImportCallWithEverythingReleased) {
    testsupport::LiveObjects live;
    for (const CutCase& row : kCutShort) {
        SCOPED_TRACE(row.name);
        const std::string path = write("cut", row.data);
        // The error starts inside the loaded plug-in and is caught here by type, name and reason,
        // so it has to cross the import call intact.
        EXPECT_READ_ERROR(import(path));
        EXPECT_EQ(host_dict_count(dict_), 0u);
        EXPECT_EQ(host_release_scope_depth(), 0u);

        // The same extraction with counted memory: the reader's buffers are freed too.
        CountingMemory memory;
        // The temporary Ref lives until the whole call expression ends, so the raw pointer stays
        // valid throughout and the string is released even when the call throws.
        EXPECT_READ_ERROR(iff::extractIffInfo(host::Ref(host_string_from_path(path.c_str())).get(), dict_,
                                              memory.hooks()));
        EXPECT_EQ(memory.held(), 0);
    }
    EXPECT_NO_LIVE_CHANGE(live);
}

TEST_F(Extraction, ManyCallsInARowAccumulateNothing) {
    const std::string good = write("picture.ilbm", kPicture);
    std::vector<std::string> cut;
    // The name is built before the push, so the files are cut0 to cut7 and no row overwrites
    // another.
    for (const CutCase& row : kCutShort) cut.push_back(write("cut" + std::to_string(cut.size()), row.data));
    testsupport::LiveObjects live;
    // Each round makes nine calls, one good and eight cut short. Losing one object per failing
    // call would show up as a difference of 1,600.
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(import(good), 1);
        for (const std::string& path : cut) EXPECT_READ_ERROR(import(path));
    }
    EXPECT_SIZE(dict_, 300, 200);
    EXPECT_EQ(live.delta(HostKindNumber), 2) << "the two numbers the dictionary holds";
    for (HostKind kind : {HostKindString, HostKindData, HostKindScope, HostKindDictionary}) {
        EXPECT_EQ(live.delta(kind), 0) << "kind " << kind;
    }
    EXPECT_EQ(host_release_scope_depth(), 0u);
}

// The reader's buffers are given back on every answer; a failed allocation
// (colour table or body) answers false and stores nothing.
TEST_F(Extraction, ReaderBuffersAreFreedAndFailedAllocationStoresNothing) {
    const std::string picture = write("picture.ilbm", kPicture);
    // The map's single entry is followed by a pad byte and then the data ends, so the answer is 0
    // while a table is held.
    const std::string noBody =
        write("nobody", cat({kForm, kBmhd300x200, {'C', 'M', 'A', 'P', 0, 0, 0, 3, 1, 2, 3, 0}}));
    struct Row {
        const char* name;
        const std::string& path;
        int64_t failAt;
        int32_t answer;
    } rows[] = {
        {"picture", picture, 0, 1},
        {"colour table fails", picture, 1, 0},
        {"body fails", picture, 2, 0},
        {"no body, a colour table held", noBody, 0, 0},
    };
    testsupport::LiveObjects live;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row stores two entries, which in a shared dictionary would spoil the zero
        // counts expected after it.
        HostObject* dict = host_dict_new();
        host::Ref path(host_string_from_path(row.path.c_str()));
        CountingMemory memory(row.failAt);
        EXPECT_EQ(iff::extractIffInfo(path.get(), dict, memory.hooks()), row.answer);
        // Without a request through the hooks, a held count of 0 would prove nothing.
        EXPECT_GT(memory.requests(), 0);
        EXPECT_EQ(memory.held(), 0);
        EXPECT_EQ(host_dict_count(dict), row.answer == 1 ? 2u : 0u);
        EXPECT_EQ(host_release_scope_depth(), 0u);
        host_release(dict);
    }
    EXPECT_NO_LIVE_CHANGE(live);
}

// The host routes ILBM pictures alone to the module, never IFF files at large
// (IFF audio among them).
TEST(Registration, ServesIlbmPicturesOnly) {
    // A manifest that cannot be opened reads as an empty string, so the search below fails.
    std::ifstream in(std::string(IMPORTERS_PLUGIN_DIR) + "/ilbm_extractor.importer.json");
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The closing bracket directly after the type is part of the match, so a second content type
    // in the list fails it, as does different spacing.
    EXPECT_NE(manifest.find("\"content_types\": [\"image/x-ilbm\"]"), std::string::npos) << manifest;
}

}  // namespace
