// The sniffing helper's messages: a batch and its answer cross intact, and a
// frame that is malformed, oversized or not the answer asked for is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "typing/content_type.h"
#include "typing/sniff_protocol.h"
#include "isolation/worker_protocol.h"

namespace metahost {
namespace {

// A frame's body after its type byte, as the decoders read it.
std::string body_of(const WireWriter& w) { return w.bytes().substr(5); }

// Each of the three messages is written by its put function, cut down to its body by body_of and
// read back by the matching get function, so a change to one side's layout alone fails here.
TEST(SniffProtocol, BatchAndAnswerCrossIntact) {
    // The length is given because the first byte is a NUL, which would otherwise end the string at
    // once. The literal is split after \x7f because the E that follows would be read as another
    // hex digit. The six bytes are 00, 7f, E, L, F and ff.
    const std::string head("\0\x7f" "ELF\xff", 6);
    // A space, an empty head and a byte that is not valid UTF-8 check that paths and heads cross
    // as plain bytes, with no escaping or terminator.
    const std::vector<SniffFile> files = {{"/a/b c", head}, {"/empty", ""}, {std::string_view("/n\xfe"), "x"}};
    WireWriter w;
    put_sniff(w, 42, files);
    const std::string body = body_of(w);
    WireReader r(body);
    uint64_t seq = 0;
    std::vector<SniffFile> got;
    ASSERT_TRUE(get_sniff(r, seq, got));
    EXPECT_EQ(seq, 42u);
    ASSERT_EQ(got.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(got[i].path, files[i].path);
        EXPECT_EQ(got[i].head, files[i].head);
    }

    WireWriter a;
    put_sniffed(a, 42, {"text/plain", "application/x-executable", "application/octet-stream"});
    const std::string answer = body_of(a);
    WireReader ar(answer);
    std::vector<std::string> types;
    // Unlike get_sniff, which hands back the sequence number it read, get_sniffed is told the
    // number and the count of types to expect, here 42 and 3.
    ASSERT_TRUE(get_sniffed(ar, 42, 3, types));
    EXPECT_EQ(types, (std::vector<std::string>{"text/plain", "application/x-executable", "application/octet-stream"}));

    WireWriter s;
    put_sniff_setup(s, {{"XDG_DATA_DIRS", "/x:/y"}, {"HOME", "/h"}});
    const std::string setup = body_of(s);
    WireReader sr(setup);
    SniffEnvironment environment;
    ASSERT_TRUE(get_sniff_setup(sr, environment));
    EXPECT_EQ(environment, (SniffEnvironment{{"XDG_DATA_DIRS", "/x:/y"}, {"HOME", "/h"}}));
}

TEST(SniffProtocol, MalformedBatchesAreRefused) {
    struct Row {
        const char* name;
        std::function<void(WireWriter&)> write;  // the body after the type byte
    };
    // One byte over the limit, to test its edge. The row that uses it captures it by reference, so
    // it is declared before the rows.
    const std::string too_long(kSniffBytes + 1, 'x');
    const Row rows[] = {
        {"empty", [](WireWriter&) {}},
        {"no count", [](WireWriter& w) { w.u64(1); }},
        {"more files than bytes",
         [](WireWriter& w) {
             w.u64(1);
             // The count claims a million files while the body holds one, so the count cannot be
             // taken at its word.
             w.u32(1000000);
             w.text("/a");
             w.text("x");
         }},
        {"a path longer than the frame",
         [](WireWriter& w) {
             w.u64(1);
             w.u32(1);
             // Stands where the path's length belongs: it promises 100 bytes, and far fewer
             // follow.
             w.u32(100);
             w.text("x");
         }},
        {"first bytes beyond what is read for a type",
         [&](WireWriter& w) {
             w.u64(1);
             w.u32(1);
             w.text("/a");
             w.text(too_long);
         }},
        {"bytes after the last file",
         [](WireWriter& w) {
             w.u64(1);
             w.u32(1);
             w.text("/a");
             w.text("x");
             // The batch before this byte is complete, so only the check that nothing is left over
             // can refuse it.
             w.u8(0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WireWriter w;
        row.write(w);
        // The rows write no frame header, so the bytes are read from the start, without body_of.
        WireReader r(w.bytes());
        uint64_t seq = 0;
        std::vector<SniffFile> files;
        EXPECT_FALSE(get_sniff(r, seq, files));
    }
}

TEST(SniffProtocol, AnAnswerThatIsNotTheOneAskedForIsRefused) {
    struct Row {
        const char* name;
        uint64_t seq;
        std::vector<std::string> types;
        size_t trailing = 0;
    };
    // The answer asked for is number 7 with two types, and each row departs from it in one way.
    // The bad type stands first in some rows and second in others, so both places are checked.
    const Row rows[] = {
        {"another request's", 8, {"text/plain", "text/plain"}},
        {"one type short", 7, {"text/plain"}},
        {"one type too many", 7, {"text/plain", "text/plain", "text/plain"}},
        {"an empty type", 7, {"text/plain", ""}},
        {"no slash", 7, {"text/plain", "textplain"}},
        {"two slashes", 7, {"text/plain", "text/plain/x"}},
        {"nothing after the slash", 7, {"text/", "text/plain"}},
        {"a control character", 7, {"text/pla\nin", "text/plain"}},
        {"a space", 7, {"text/pla in", "text/plain"}},
        {"too long", 7, {"text/" + std::string(300, 'x'), "text/plain"}},
        {"bytes after the last type", 7, {"text/plain", "text/plain"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WireWriter w;
        put_sniffed(w, row.seq, row.types);
        // The extra bytes go on after the frame is built, so put_sniffed knows nothing of them.
        std::string body = body_of(w) + std::string(row.trailing, 'x');
        WireReader r(body);
        std::vector<std::string> types;
        EXPECT_FALSE(get_sniffed(r, 7, 2, types));
    }
    // Cut anywhere, the right answer is refused too.
    WireWriter w;
    put_sniffed(w, 7, {"text/plain", "image/png"});
    const std::string whole = body_of(w);
    // Runs from an empty body to one byte short of the whole, so cuts fall inside the number, the
    // count and the types as well as between them.
    for (size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        WireReader r(std::string_view(whole).substr(0, size));
        std::vector<std::string> types;
        EXPECT_FALSE(get_sniffed(r, 7, 2, types));
    }
}

TEST(SniffProtocol, SetupNamesOnlyWhereTheMimeDatabaseIsFound) {
    struct Row {
        const char* name;
        SniffEnvironment environment;
        bool accepted;
    };
    // The last row uses only a name that the row of data directories has accepted, so its refusal
    // comes from having four entries, not from an unknown variable.
    const Row rows[] = {
        {"none", {}, true},
        {"the data directories", {{"XDG_DATA_HOME", "/d"}, {"XDG_DATA_DIRS", "/a:/b"}, {"HOME", "/h"}}, true},
        {"another variable", {{"LD_PRELOAD", "/x.so"}}, false},
        {"more than there are", {{"HOME", "/a"}, {"HOME", "/b"}, {"HOME", "/c"}, {"HOME", "/d"}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WireWriter w;
        // The writer puts down whatever it is given, even a refused variable; the reading side
        // does the refusing.
        put_sniff_setup(w, row.environment);
        const std::string body = body_of(w);
        WireReader r(body);
        SniffEnvironment got;
        EXPECT_EQ(get_sniff_setup(r, got), row.accepted);
    }
}

}  // namespace
}  // namespace metahost
