// Queries run on a small index, in every store: every operator on numbers,
// texts, arrays, words and the built-in keys, in walk order; hostile texts
// stay values.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/host_name.h"
#include "query_fixture.h"
#include "store_contract.h"

namespace metahost::index {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

using fixtures::file;

// Gives each test its own store holding the same small set of files, with a helper that turns a
// query text into the list of matching names. The tests here change nothing after SetUp, so
// expected lists can be written once for every store.
class Query : public StoreContract {
protected:
    void SetUp() override {
        StoreContract::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function, so control comes back here
        // even when no store can be reached. Without this check, open() would be called with an
        // empty location.
        if (IsSkipped()) return;
        store_ = open(Access::Create);
        store_->upsert(fixtures::query_fixture());
    }
    // Runs `text` through both ways of asking the store: query() hands over the matches one by
    // one, count() gives only their number. The names keep the order in which the store delivers
    // them, which the tests compare too.
    std::vector<std::string> names(const std::string& text) {
        std::vector<std::string> out;
        // The second argument 0 sets no limit on the matches: the row with the empty query expects
        // all seven files through this same call.
        store_->query(parse_query(text), 0, [&](const Found& f) {
            out.push_back(f.path.substr(3));  // without "/d/"
            return true;
        });
        // Parses the text anew and expects count() to agree with the stream, so each query in this
        // fixture's tests checks both. A mismatch is recorded and the names are still returned.
        EXPECT_EQ(store_->count(parse_query(text)), out.size()) << text;
        return out;
    }

    // Stays null when the store is skipped; gtest then does not run the test body, so the tests
    // use it without a check.
    std::unique_ptr<IndexStore> store_;
};
INSTANTIATE_STORE_CONTRACT(Query);

using Names = std::vector<std::string>;
// One of the indexed files has this very name, so it must stay equal to the name in the fixture.
// The quote after the x would end a quoted string if the name were ever pasted into a statement.
const std::string kHostileName = "x\"; DROP TABLE files; --";

// One table line of a test. `query` is a std::string because some queries are put together at run
// time, from host_name() or joined(). `expected` is compared as an ordered list, so a right set in
// the wrong order fails.
struct Row {
    const char* name;
    std::string query;
    Names expected;
};

// A comparison is numeric when both sides read as numbers, even if the file stores a text: the
// stored "7" is below 100, although as text it sorts after "100". Where only one side is a number,
// nothing is equal, above or below, so only != matches.
TEST_P(Query, OperatorsKeysAndWords) {
    // In walk order the files inside notes/ come before notes.txt, though bytewise '.' sorts
    // before '/'. Every expected list below keeps this order.
    const Names all = {"a.iff", "b.iff", "bad.iff", "notes/crash.dbgnotes", "notes/slow.dbgnotes", "notes.txt",
                       kHostileName};
    // Sizes are exact products, not rounded to bytes: 0.1k is 100, which a.iff has, so >= finds it
    // and > does not. 4.8828125KiB is exactly 5000, the size of b.iff, while 4.8828KiB is
    // 4999.9872: b.iff is above it and no file equals it. 8388608TiB is 2^63, one more than a
    // signed 64-bit integer holds. For times, 1709294400 is 2024-03-01T12:00Z, the same moment as
    // 13:00+01:00. A bare day stands for the whole day, so = finds any time in it and > starts
    // after its end.
    const std::vector<Row> rows = {
        {"no query: every file, in walk order", "", all},
        {"number equal", "pixel_width=64", {"a.iff"}},
        {"number greater", "pixel_width>100", {"b.iff"}},
        {"number at least", "pixel_width>=64", {"a.iff", "b.iff"}},
        {"number below, none", "pixel_width<64", {}},
        {"a decimal value", "pixel_width<64.5", {"a.iff"}},
        {"texts that are numbers compare as numbers", "com_zorvo_dbgBrelkNumber>100", {"notes/crash.dbgnotes"}},
        {"not as text (\"7\" > \"100\")", "com_zorvo_dbgBrelkNumber<100", {"notes/slow.dbgnotes"}},
        {"a quoted number is a number", "com_zorvo_dbgBrelkNumber=\"7\"", {"notes/slow.dbgnotes"}},
        {"a number never equals a text", "pixel_width=abc", {}},
        {"texts compare bytewise", "com_zorvo_dbgSessionName>s", {"notes/slow.dbgnotes"}},
        {"text equal is exact", "com_zorvo_dbgSessionName=\"slow start-up\"", {"notes/slow.dbgnotes"}},
        {"text equal is case-sensitive", "com_zorvo_dbgSessionName=\"Slow start-up\"", {}},
        {"any array element", "keywords=slow", {"notes/slow.dbgnotes"}},
        {"not equal keeps files without the key", "keywords!=slow",
         {"a.iff", "b.iff", "bad.iff", "notes/crash.dbgnotes", "notes.txt", kHostileName}},
        {"word in an attribute", "keywords:crash", {"notes/crash.dbgnotes"}},
        {"word in any case", "keywords:CRASH", {"notes/crash.dbgnotes"}},
        {"word prefix", "keywords:cra*", {"notes/crash.dbgnotes"}},
        {"word without its diacritics", "keywords:unicode", {"notes/crash.dbgnotes"}},
        {"word of another key does not count", "keywords:empty", {}},
        {"bare word", "input", {"notes/crash.dbgnotes"}},
        {"bare phrase", "\"empty input\"", {"notes/crash.dbgnotes"}},
        {"phrase in its order only", "\"input empty\"", {}},
        {"bare word in file names", "iff", {"a.iff", "b.iff", "bad.iff"}},
        {"name word", "name:bad", {"bad.iff"}},
        {"name equal", "name=notes.txt", {"notes.txt"}},
        {"type equal", "type=text/plain", {"notes.txt", kHostileName}},
        {"type word", "type:image", {"a.iff", "b.iff", "bad.iff"}},
        {"importer words", "importer:session_extractor", {"notes/crash.dbgnotes", "notes/slow.dbgnotes"}},
        {"importer missing never equals", "importer=x OR importer:x", {}},
        {"status word", "status:crashed", {"bad.iff"}},
        {"status not equal", "status!=imported", {"bad.iff", "notes.txt", kHostileName}},
        {"status word prefix in any case", "status:CRASH*", {"bad.iff"}},
        {"status word is a whole token", "status:crash OR status:ed", {}},
        {"status compares bytewise", "status<imported OR status>=unsupported", {"bad.iff", "notes.txt", kHostileName}},
        {"size", "size>=300 size<5000", {"notes/crash.dbgnotes"}},
        {"size in k", "size>0.1k", {"b.iff", "notes/crash.dbgnotes", "notes/slow.dbgnotes"}},
        {"at least", "size>=0.1K", {"a.iff", "b.iff", "notes/crash.dbgnotes", "notes/slow.dbgnotes"}},
        {"at most", "size<=0.00000005G", {"bad.iff", "notes.txt", kHostileName}},
        {"kB and B", "size=5kB OR size=10B", {"b.iff", "bad.iff"}},
        {"KiB, whole bytes", "size=4.8828125KiB", {"b.iff"}},
        {"between bytes: above the floor", "size>4.8828KiB", {"b.iff"}},
        {"below the ceiling", "size<4.8828KiB size>=300", {"notes/crash.dbgnotes"}},
        {"equal to none", "size=4.8828KiB OR size=100.5", {}},
        {"a fraction without a unit", "size>100.5 size<=0.0003M", {"notes/crash.dbgnotes", "notes/slow.dbgnotes"}},
        {"beyond 64 bits", "size<8388608TiB -size>1000000000000000000000G", all},
        {"negative sizes", "size>-0.5 -size<-0.5", all},
        {"mtime seconds", "mtime=1709294400", {"a.iff"}},
        {"mtime to the nanosecond", "mtime<1709294400.000000001 mtime>=1709294399.9999999995",
         {"a.iff"}},
        {"a second's first nanosecond", "mtime>=1709294399.000000000 mtime<1709294399.000000001", {"bad.iff"}},
        {"mtime day", "mtime=2024-03-01", {"a.iff", "bad.iff"}},
        {"mtime after the day", "mtime>2024-03-01", {"b.iff"}},
        {"mtime with offset", "mtime>=2024-03-01T13:00+01:00 mtime<2024-03-01T12:00:01Z", {"a.iff"}},
        {"path tree", "path:/d/notes", {"notes/crash.dbgnotes", "notes/slow.dbgnotes"}},
        {"path tree with slash", "path:/d/notes/", {"notes/crash.dbgnotes", "notes/slow.dbgnotes"}},
        {"path equal", "path=/d/a.iff", {"a.iff"}},
        {"OR and NOT", "(pixel_width>100 OR keywords:slow) -name:b", {"notes/slow.dbgnotes"}},
        {"NOT everything", "NOT (status:imported OR status:crashed OR status:unsupported)", {}},
        {"a number never matches a built-in text", "type>5 OR status>5 OR importer<5 OR type>=-1 OR status<=0", {}},
        {"so every file is not equal to it", "status!=5", all},
        {"the own source is every file", "source:" + host_name(), all},
        {"= is : for a source", "source=" + host_name() + " name:bad", {"bad.iff"}},
        {"another source is none", "source:elsewhere OR source=" + host_name() + "x", {}},
        {"not another source", "source!=elsewhere -source:" + host_name().substr(1), all},
        {"no name is no source", "source:\"\"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(names(row.query), row.expected) << row.query;
    }
}

// Numbers compare exactly, however large: integers of 64 bits, texts that
// are decimals of any length, and doubles as the shortest decimal that reads
// back as them (as JSON writes them).
class QueryNumbers : public StoreContract {};
INSTANTIATE_STORE_CONTRACT(QueryNumbers);

// Each value is chosen so that a store comparing through doubles would give a wrong answer in at
// least one row, by taking two neighbouring numbers for the same one.
TEST_P(QueryNumbers, CompareExactly) {
    const auto store = open(Access::Create);
    // `huge` is 10^400 and `nines` is 10^400 - 1. Both lie beyond the largest finite double, about
    // 1.8 * 10^308, so as doubles they would both be infinite and equal; only their digits tell
    // them apart.
    const std::string huge = "1" + std::string(400, '0');
    const std::string nines = std::string(400, '9');
    // 2^53+1 is the first whole number a double cannot hold and would round to 2^53. The two
    // 64-bit maxima would round up to 2^63 and 2^64, the very numbers the rows ask for as "one
    // above".
    const std::vector<std::pair<std::string, ordered_json>> values = {
        {"2^53", 9007199254740992},
        {"2^53+1", 9007199254740993},
        {"text 2^53+1", "9007199254740993.000"},
        {"int64 max", INT64_MAX},
        {"uint64 max", UINT64_MAX},
        {"-(2^53+1)", -9007199254740993},
        {"half", 0.5},
        {"tenth", 0.1},
        {"huge", huge},
        {"zero", "0"},
    };
    std::vector<Outcome> outcomes;
    for (const auto& [name, n] : values) {
        // The label becomes the file name, so a failing row shows which value was found or missed.
        // Cutting the three characters of "/n/" off the path gives it back.
        outcomes.push_back(file("/n/" + name, Status::Imported, nullptr, nullptr, {{"n", n}}, 1, 0));
    }
    store->upsert(outcomes);
    const auto names = [&](const std::string& text) {
        Names out;
        store->query(parse_query(text), 0, [&](const Found& f) {
            out.push_back(f.path.substr(3));
            return true;
        });
        return out;
    };
    // Results come in the order of the labels, not of the values: "half" stands before "tenth"
    // although 0.5 is larger. A text and an integer of the same value are both found, as
    // 9007199254740993 and "9007199254740993.000" are.
    const std::vector<Row> rows = {
        {"integers above 2^53 differ", "n=9007199254740993", {"2^53+1", "text 2^53+1"}},
        {"2^53 itself", "n=9007199254740992", {"2^53"}},
        {"above 2^53", "n>9007199254740992 n<9223372036854775807", {"2^53+1", "text 2^53+1"}},
        {"int64 max", "n=9223372036854775807", {"int64 max"}},
        {"one above it", "n=9223372036854775808", {}},
        {"above int64", "n>9223372036854775807", {"huge", "uint64 max"}},
        {"uint64 max", "n=18446744073709551615", {"uint64 max"}},
        {"one above uint64", "n>=18446744073709551616", {"huge"}},
        {"a decimal too large for a double", "n=" + nines, {}},
        {"is no zero", "n=0", {"zero"}},
        {"but larger than the rest", "n<" + nines + " n>=9223372036854775807", {"int64 max", "uint64 max"}},
        {"digits beyond a double's", "n=" + huge + ".0000000000000000000000001", {}},
        {"a text with trailing zeros", "n=9007199254740993.0", {"2^53+1", "text 2^53+1"}},
        {"negatives", "n<-9007199254740992", {"-(2^53+1)"}},
        {"negative equal", "n=-9007199254740993", {"-(2^53+1)"}},
        {"minus zero is zero", "n=-0.00", {"zero"}},
        {"doubles as they read", "n=0.1 OR n=0.50", {"half", "tenth"}},
        {"between them", "n>0.1 n<0.5", {}},
        {"fractions order", "n>0 n<1", {"half", "tenth"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(names(row.query), row.expected) << row.query;
    }
}

// An importer's attributes named like the built-in keys: the bare key is
// the built-in, the quoted key the attribute, also where OR'd terms of one
// key are one lookup.
class QueryShadowing : public StoreContract {};
INSTANTIATE_STORE_CONTRACT(QueryShadowing);

TEST_P(QueryShadowing, QuotedKeysReachAttributesNamedLikeBuiltins) {
    const auto store = open(Access::Create);
    // The values cross over: big.bin is 5 bytes long but has the attribute size 12, while alias is
    // 50 bytes long with the attribute 3. So size>10 and "size">10 each find one file, and never
    // the same one. The text "alias" is likewise the name of one file and an attribute of the
    // other.
    store->upsert({
        file("/s/big.bin", Status::Imported, "application/x-a", "a_importer",
             {{"size", 12}, {"path", "far notes"}, {"name", "alias"}, {"type", "photo"}, {"tag one", "x"}}, 5, 0),
        file("/s/alias", Status::Imported, "application/x-b", "b_importer", {{"size", 3}}, 50, 0),
    });
    const auto names = [&](const std::string& text) {
        Names out;
        store->query(parse_query(text), 0, [&](const Found& f) {
            out.push_back(f.path.substr(3));
            return true;
        });
        EXPECT_EQ(store->count(parse_query(text)), out.size()) << text;
        return out;
    };
    // Where both forms stand in one OR, both files must come back; if the two keys were merged
    // into one lookup, one would be lost. In the row with type, only the quoted half matches,
    // since no file's built-in type holds the word photo.
    const std::vector<Row> rows = {
        {"the built-in size", "size>10", {"alias"}},
        {"the attribute size", "\"size\">10", {"big.bin"}},
        {"not equal to the attribute", "\"size\"!=12", {"alias"}},
        {"the attribute path's words", "\"path\":notes", {"big.bin"}},
        {"the built-in path", "path:/s/big.bin", {"big.bin"}},
        {"the file name", "name=alias", {"alias"}},
        {"the attribute name", "\"name\"=alias", {"big.bin"}},
        {"OR'd equals of the name and the attribute stay apart", "name=alias OR \"name\"=alias",
         {"alias", "big.bin"}},
        {"so do OR'd words", "\"name\":alias OR name:alias", {"alias", "big.bin"}},
        {"the attribute type", "\"type\":photo OR type:photo", {"big.bin"}},
        {"a key with a space", "\"tag one\"=x", {"big.bin"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(names(row.query), row.expected) << row.query;
    }
}

// `n` terms made by `term`, joined by `op`.
std::string joined(size_t n, const std::string& op, const std::function<std::string(size_t)>& term) {
    std::string out;
    // No operator goes before the first term: three terms i=0 to 2 of "pixel_width=" with " OR "
    // give "pixel_width=0 OR pixel_width=1 OR pixel_width=2". With n = 0 the result is empty,
    // which as a query matches every file.
    for (size_t i = 0; i < n; ++i) out += (i == 0 ? "" : op) + term(i);
    return out;
}

// Long chains run (SQLite refuses a condition a thousand levels deep), and
// OR'd values of one key, or words, give the same answers as one by one.
TEST_P(Query, LongChainsRun) {
    const auto number = [](size_t i) { return std::to_string(i); };
    const std::string nested = [&] {
        std::string q = "keywords:slow";
        for (size_t level = 0; level < 3; ++level) {
            const auto key = [&](size_t i) { return "k" + number(level) + "_" + number(i); };
            // Each level wraps the query so far without changing its answer: the 40 OR'd
            // comparisons match no file, and the 40 negations hold for files without those keys,
            // which leaves `q` to decide. After three levels there are 241 terms, and still only
            // the file with the keyword slow matches.
            q = "(" + joined(40, " OR ", [&](size_t i) { return key(i) + ">1"; }) + " OR (" +
                joined(40, " ", [&](size_t i) { return "-" + key(i) + "=1"; }) + " " + q + "))";
        }
        return q;
    }();
    // Each long chain ends with or contains a few terms that do match, so a chain cut short or
    // split wrongly loses a file. In the second row only even numbers are asked for, so the file
    // with number 7 is not found by them and needs the last term, keywords=slow.
    const std::vector<Row> rows = {
        {"10,000 values of a key", joined(10'000, " OR ", [&](size_t i) { return "pixel_width=" + number(i); }),
         {"a.iff", "b.iff"}},
        {"texts and numbers of one key",
         joined(3'000, " OR ", [&](size_t i) { return i % 2 == 0 ? "com_zorvo_dbgBrelkNumber=" + number(i) : "keywords=w" + number(i); }) +
             " OR keywords=slow",
         {"notes/crash.dbgnotes", "notes/slow.dbgnotes"}},
        {"10,000 words", joined(9'998, " OR ", [&](size_t i) { return "w" + number(i); }) + " OR \"empty input\" OR sl*",
         {"notes/crash.dbgnotes", "notes/slow.dbgnotes"}},
        {"10,000 words of two keys",
         joined(9'997, " OR ", [&](size_t i) { return "keywords:w" + number(i); }) +
             " OR keywords:\"parser, crash\" OR keywords:\"* ^\" OR name:slo*",
         {"notes/crash.dbgnotes", "notes/slow.dbgnotes"}},
        {"ranges of many keys", joined(2'000, " OR ", [&](size_t i) { return "k" + number(i) + ">" + number(i); }) +
             " OR pixel_width>100",
         {"b.iff"}},
        {"3,000 negations", joined(3'000, " ", [&](size_t i) { return "-pixel_width=" + number(i); }),
         {"bad.iff", "notes/crash.dbgnotes", "notes/slow.dbgnotes", "notes.txt", kHostileName}},
        {"wide at every level", nested, {"notes/slow.dbgnotes"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The query is left out of this message because it can hold 10,000 terms; the trace names
        // the row.
        EXPECT_EQ(names(row.query), row.expected);
    }
}

TEST_P(Query, HostileTextsAreOnlyValues) {
    // Texts with a zero byte are given with their length, since a std::string made from a plain
    // literal would end at that byte: "a\0b" needs the 3 to keep its b.
    const std::vector<std::string> hostile = {
        "x\"; DROP TABLE files; --",
        "'; DELETE FROM files; --",
        "name='' OR 1=1",
        "keywords:\"a\" OR \"b\"",
        "NEAR(parser crash)",
        "keywords:\"parser\" AND crash*",
        "\"* ^ : { } + -\"",
        "{keywords}:crash",
        "keywords:\"crash OR slow\"",
        std::string("keywords:\"cr\0ash\"", 17),
        std::string("a\0b", 3),
        std::string("path:\"/d\0/notes\"", 16),
        "com_zorvo_dbgSessionName>\"\\\"\"",
    };
    for (const auto& text : hostile) {
        SCOPED_TRACE(text);
        try {
            // The names are not compared with a list, as an odd text may match or not, but names()
            // still checks that count() agrees with the stream.
            names(text);
        } catch (const QueryError&) {
            // A clean refusal is as good as an answer; nothing else may leave.
        }
    }
    EXPECT_EQ(names(kHostileName.substr(0, 1)), Names{kHostileName});
    // Inside quotes, \" stands for a quote character, so this value is exactly kHostileName and
    // must find that one file.
    EXPECT_EQ(names("name=\"x\\\"; DROP TABLE files; --\""), Names{kHostileName});
    // All seven files are still there after the hostile texts, so none of them deleted a row.
    EXPECT_EQ(store_->count(parse_query("")), 7u);
    EXPECT_EQ(store_->check().problems, std::vector<std::string>{});
}

}  // namespace
}  // namespace metahost::index
