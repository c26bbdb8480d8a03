// What a notes file's lines become: the three known keys, the first line of
// each winning, and everything else skipped, with the dump after each file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "notes_importer.h"
#include "support/live_objects.h"

using namespace std::string_literals;
using notes_test::kBrelkKey;
using notes_test::kSessionKey;
using testsupport::text_of;

namespace {

using Words = std::vector<std::string>;

class NotesContentTest : public notes_test::NotesImportTest {
protected:
    // Expects exactly the given attributes, each one's value alive only
    // through the dictionary: every string and array made for a line and
    // refused or ignored is gone again.
    void expect_attributes(const testsupport::LiveObjects& live, const std::optional<std::string>& session,
                           const std::optional<std::string>& brelk, const std::optional<Words>& keywords) {
        EXPECT_EQ(string_attribute(kSessionKey), session);
        EXPECT_EQ(string_attribute(kBrelkKey), brelk);
        EXPECT_EQ(keywords_attribute(), keywords);
        const size_t entries = size_t{session.has_value()} + size_t{brelk.has_value()} + size_t{keywords.has_value()};
        EXPECT_EQ(host_dict_count(attributes_.get()), entries);
        const size_t strings =
            size_t{session.has_value()} + size_t{brelk.has_value()} + (keywords ? keywords->size() : 0);
        EXPECT_EQ(live.delta(HostKindString), static_cast<int64_t>(strings));
        EXPECT_EQ(live.delta(HostKindArray), keywords ? 1 : 0);
    }
};

// The notes of a debugging session as a developer writes them.
const std::string kWorkedExample =
    "# crash in the loader, second try\n"  // comment
    "Session: loader crash 2\n"            // the session name, key in any case
    "brelk: 512\n"                         // the brelk number, kept as text
    "keywords: loader, crash\n"            // one keyword: the whole value
    "keywords: startup\n"                  // refused: keywords already there
    "SESSION: another name\n"              // refused: session already there
    "build: 417\n"                         // unknown key
    "free text without a separator\n";     // no colon

TEST_F(NotesContentTest, WorkedExample) {
    const std::string path = write_notes("loader.dbgnotes", kWorkedExample);
    testsupport::LiveObjects live;
    const notes_test::ImportOutcome outcome = import(path);

    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.out, "");
    expect_attributes(live, "loader crash 2", "512", Words{"loader, crash"});
    // In the order of their lines, and one dump of the whole dictionary.
    EXPECT_EQ(text_of(host_dict_key_at(attributes_.get(), 0)), kSessionKey);
    EXPECT_EQ(text_of(host_dict_key_at(attributes_.get(), 1)), kBrelkKey);
    EXPECT_EQ(host_dict_key_at(attributes_.get(), 2), host_attr_keywords);
    EXPECT_EQ(outcome.dump, notes_test::dump_of(attributes_.get()));
}

struct ContentRow {
    const char* name;
    std::string notes;  // the file's bytes
    std::optional<std::string> session = {};
    std::optional<std::string> brelk = {};
    std::optional<Words> keywords = {};
};

// A line of exactly 1023 bytes with no line feed: one whole read.
const std::string kFullRead = "session: " + std::string(1014, 'v');

const ContentRow kContentRows[] = {
    {.name = "letter case of the keys is ignored",
     .notes = "SESSION: a\nBrElK: 7\nKeywords: k\n",
     .session = "a",
     .brelk = "7",
     .keywords = Words{"k"}},
    {.name = "a byte that is a letter of a known key only in its low bits matches nothing",
     .notes = "sessio\x0e: a\nBREL\x0b: 7\nkeyword\x13: k\n\x13" "ession: b\n"},
    {.name = "space before the colon matches nothing", .notes = "session : a\nbrelk\t: 7\n keywords: k\n"},
    {.name = "comments, unknown keys and lines without colon only",
     .notes = "# session: no\nbuild: 417\nsessions: no\njust words\n"},
    {.name = "first session and brelk lines win",
     .notes = "session: first\nbrelk: 1\nsession: second\nBRELK: 2\n",
     .session = "first",
     .brelk = "1"},
    {.name = "keywords value is one string, commas and spaces kept",
     .notes = "keywords: alpha, beta,gamma delta\nkeywords: later\n",
     .keywords = Words{"alpha, beta,gamma delta"}},
    {.name = "empty session value counts as the first",
     .notes = "session:\nsession: later\nbrelk: \n",
     .session = "",
     .brelk = ""},
    {.name = "brelk is text, never a number", .notes = "brelk: 007 or 0x1F\n", .brelk = "007 or 0x1F"},
    {.name = "carriage returns stay in every value",
     .notes = "session: a\r\nbrelk: 5\r\nkeywords: k\r\n",
     .session = "a\r",
     .brelk = "5\r",
     .keywords = Words{"k\r"}},
    {.name = "last line without line feed", .notes = "brelk: 1\nsession: end", .session = "end", .brelk = "1"},

    // Reads of at most 1023 bytes: each piece of a longer line is a line.
    {.name = "first 1023 bytes are one line, the rest another",
     .notes = kFullRead + "brelk: 9\n",
     .session = std::string(1014, 'v'),
     .brelk = "9"},
    {.name = "line feed alone in the second piece", .notes = kFullRead + "\n", .session = std::string(1014, 'v')},
    {.name = "known key in the third piece of a long line",
     .notes = "note: " + std::string(2040, 'n') + "keywords: deep\n",
     .keywords = Words{"deep"}},
    {.name = "line of 1023 bytes with its line feed is one read",
     .notes = "session: " + std::string(1013, 'v') + "\nbrelk: 2\n",
     .session = std::string(1013, 'v'),
     .brelk = "2"},

    // Files far longer than any one read: lines and pieces across the reads.
    {.name = "known keys spread over a long file",
     .notes = [] {
         std::string notes;
         for (int i = 0; i < 1000; ++i) notes += "note: " + std::string(i % 97, 'n') + "\n";
         return notes + "session: late\n" + std::string(5000, 'p') + "\nbrelk: 6\n";
     }(),
     .session = "late",
     .brelk = "6"},
    {.name = "a file of exactly 16 KiB ending in a known line without line feed",
     .notes = std::string(16370, 'f') + "\nbrelk: 16 KiB",
     .brelk = "16 KiB"},
    {.name = "a line across the 16 KiB mark, after pieces of a long line",
     .notes = std::string(16379, 'f') + "\nsession: across\n",
     .session = "across"},

    // A NUL byte ends a line's text.
    {.name = "NUL hides the rest of the line",
     .notes = "session: seen\0session: unseen\nbrelk: 4\n"s,
     .session = "seen",
     .brelk = "4"},
    {.name = "line starting with NUL is skipped", .notes = "\0session: hidden\nsession: shown\n"s, .session = "shown"},

    // Values are UTF-8: a line that is not skips alone.
    {.name = "invalid UTF-8 value skips that line only",
     .notes = "session: bad \xff\n"
              "session: good\n"
              "brelk: \xc3\x28\n"
              "brelk: 3\n"
              "keywords: caf\xc3\xa9\n",
     .session = "good",
     .brelk = "3",
     .keywords = Words{"caf\xc3\xa9"}},

    {.name = "over-long key starting with a known key matches nothing",
     .notes = "session" + std::string(40, 'x') + ": cut\nkeywords" + std::string(30, ' ') + ": cut\n"},
    {.name = "many refused lines leave nothing behind",
     .notes = [] {
         std::string notes;
         for (int i = 0; i < 300; ++i) notes += "keywords: k\nsession: s\nbrelk: b\nother: o\n";
         return notes;
     }(),
     .session = "s",
     .brelk = "b",
     .keywords = Words{"k"}},
};

TEST_F(NotesContentTest, Lines) {
    for (const ContentRow& row : kContentRows) {
        SCOPED_TRACE(row.name);
        attributes_ = host::Ref(host_dict_new());
        const std::string path = write_notes("row.dbgnotes", row.notes);
        testsupport::LiveObjects live;
        const notes_test::ImportOutcome outcome = import(path);

        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.out, "");
        expect_attributes(live, row.session, row.brelk, row.keywords);
        EXPECT_EQ(outcome.dump, notes_test::dump_of(attributes_.get()));
    }
}

TEST_F(NotesContentTest, EntriesAlreadyPresentKeepTheirValues) {
    host::Ref earlier(host_string_from_utf8("from the host"));
    host_dict_add(attributes_.get(), host_string_constant(kSessionKey), earlier.get());
    const std::string path = write_notes("again.dbgnotes", "session: from the file\nbrelk: 1\n");

    EXPECT_EQ(import(path).result, 1);
    EXPECT_EQ(string_attribute(kSessionKey), "from the host");
    EXPECT_EQ(string_attribute(kBrelkKey), "1");
}

}  // namespace
