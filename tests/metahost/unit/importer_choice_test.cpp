// Importer choice: the exact type first, then parents, nearer ones first.
#include <gtest/gtest.h>

#include "typing/importer_choice.h"

namespace metahost {
namespace {

// Checks how ImporterChoice turns a content type into positions in the importer list it was built
// from, best match first. Tests build manifests with serving(), which sets just the name and the
// content types, then compare the whole answer, so a wrong order fails as surely as a wrong
// member.
ImporterManifest serving(const char* name, std::vector<std::string> types) {
    ImporterManifest m;
    m.name = name;
    m.content_types = std::move(types);
    return m;
}

TEST(ImporterChoice, ExactThenNearerParentsThenFartherOnes) {
    // Expected numbers are positions in this list, so moving an entry changes them. The
    // octet-stream importer stands first yet is expected last, which shows that list order does
    // not decide.
    const std::vector<ImporterManifest> importers = {
        serving("anything", {"application/octet-stream"}),
        serving("text", {"text/plain"}),
        serving("c", {"text/x-csrc"}),
        serving("pictures", {"image/png", "image/x-ilbm"}),
        serving("iff", {"application/x-iff"}),
    };
    ImporterChoice choice(importers);
    EXPECT_EQ(choice.candidates("text/x-csrc"), (std::vector<size_t>{2, 1, 0}));
    EXPECT_EQ(choice.candidates("text/x-chdr"), (std::vector<size_t>{2, 1, 0})) << "a header is a kind of C source";
    EXPECT_EQ(choice.candidates("image/x-ilbm"), (std::vector<size_t>{3, 4, 0}));
    EXPECT_EQ(choice.candidates("image/x-iff"), (std::vector<size_t>{3, 4, 0})) << "an alias is the same type";
    EXPECT_EQ(choice.candidates("application/x-zerosize"), (std::vector<size_t>{0}));
    EXPECT_EQ(choice.candidates("text/x-csrc"), (std::vector<size_t>{2, 1, 0})) << "remembered answers stay";
}

TEST(ImporterChoice, NothingServesAnUnrelatedType) {
    const std::vector<ImporterManifest> importers = {serving("notes", {"text/x-debug-session-notes"})};
    ImporterChoice choice(importers);
    EXPECT_TRUE(choice.candidates("text/plain").empty()) << "a parent does not take a child's importer";
    EXPECT_TRUE(choice.candidates("inode/directory").empty());
}

TEST(ImporterChoice, EachChoiceAnswersFromItsOwnImportersOnTheSameThread) {
    const std::vector<ImporterManifest> one = {serving("notes", {"text/x-debug-session-notes"})};
    const std::vector<ImporterManifest> other = {serving("text", {"text/plain"}),
                                                 serving("notes", {"text/x-debug-session-notes"})};
    // The same type is position 0 for one list and 1 for the other, so an answer shared between
    // choices would be wrong here. Asking first again after second has answered catches
    // overwriting, and the second round repeats it with newly built objects.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ImporterChoice first(one);
        EXPECT_EQ(first.candidates("text/x-debug-session-notes"), (std::vector<size_t>{0}));
        ImporterChoice second(other);
        EXPECT_EQ(second.candidates("text/x-debug-session-notes"), (std::vector<size_t>{1, 0}));
        EXPECT_EQ(first.candidates("text/x-debug-session-notes"), (std::vector<size_t>{0}));
    }
}

}  // namespace
}  // namespace metahost
