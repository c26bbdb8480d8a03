// The query parser on its own: texts and the trees they give (written back
// fully parenthesised), and malformed texts with the position and what was
// expected there.
#include <gtest/gtest.h>

#include <filesystem>

#include "index/number_key.h"
#include "index/query.h"
#include "index/search_keys.h"

namespace metahost::index {
namespace {

// One accepted query. `name` only labels failures, `text` goes to `parse_query`, and `tree` must
// match what `to_string` writes for the result.
struct TreeRow {
    const char* name;
    std::string text;
    // In this notation a word stands in quotes, a prefix word has its star after the closing
    // quote, and a phrase starts with `phrase`. AND and OR groups get parentheses and NOT gets
    // none, so `NOT a b` gives `(NOT "a" AND "b")`. An empty query is `ALL`.
    std::string tree;
};

// "ab " as many times as asked, each a term.
std::string many_terms(size_t n) {
    // Each term takes three characters, so the term with index n starts at offset 3n. The row with
    // 10,001 terms relies on this for its position, 10,000 * 3.
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "ab ";
    return out;
}

// Compares whole trees by their written form, so precedence, grouping, quoting and escapes are
// checked by one string comparison per row.
TEST(QueryParser, TextsGiveTheirTrees) {
    // A chain of one operator gives one flat node: `a b c` is a single AND of three, not two
    // nested pairs. The row of seven parentheses and a dash reaches exactly the eight levels
    // allowed; the parentheses count as levels though they leave no trace in the tree.
    const std::vector<TreeRow> rows = {
        {"nothing lists everything", "", "ALL"},
        {"only spaces", " \t ", "ALL"},
        {"bare word", "crash", "\"crash\""},
        {"prefix word", "cra*", "\"cra\"*"},
        {"phrase", "\"empty input\"", "phrase\"empty input\""},
        {"phrase with escapes", R"("say \"hi\" \\ bye")", R"(phrase"say \"hi\" \\ bye")"},
        {"implicit AND", "a b c", "(\"a\" AND \"b\" AND \"c\")"},
        {"explicit AND", "a AND b", "(\"a\" AND \"b\")"},
        {"OR binds looser than AND", "a b OR c", "((\"a\" AND \"b\") OR \"c\")"},
        {"OR chain", "a OR b OR c", "(\"a\" OR \"b\" OR \"c\")"},
        {"parentheses", "a (b OR c)", "(\"a\" AND (\"b\" OR \"c\"))"},
        {"NOT", "NOT a b", "(NOT \"a\" AND \"b\")"},
        {"dash is NOT", "-a", "NOT \"a\""},
        {"double NOT", "NOT -a", "NOT NOT \"a\""},
        {"NOT of a group", "-(a OR b)", "NOT (\"a\" OR \"b\")"},
        {"lower-case operators are words", "a or not b", "(\"a\" AND \"or\" AND \"not\" AND \"b\")"},
        {"a dash alone is a word", "a - b", "(\"a\" AND \"-\" AND \"b\")"},
        {"dash inside a word", "start-up", "\"start-up\""},
        {"equal", "pixel_width=64", "pixel_width=\"64\""},
        {"every operator",
         "a!=1 b<2 c<=3 d>4 e>=5 f:6",
         "(a!=\"1\" AND b<\"2\" AND c<=\"3\" AND d>\"4\" AND e>=\"5\" AND f:\"6\")"},
        {"contains prefix", "keywords:cra*", "keywords:\"cra\"*"},
        {"quoted value", "name=\"my file.txt\"", "name=\"my file.txt\""},
        {"value keeps later operator characters", "mtime>=2024-03-01T10:00", "mtime>=\"2024-03-01T10:00\""},
        {"value with equals", "a=b=c", "a=\"b=c\""},
        {"keys with dots and digits", "com.x_2:y", "com.x_2:\"y\""},
        {"no key before the operator: a word", "=x 10:30", "(\"=x\" AND \"10:30\")"},
        {"a lone '!' is no operator", "hello!", "\"hello!\""},
        {"NOT on a comparison", "-status:crashed", "NOT status:\"crashed\""},
        {"negative number", "x>-5", "x>\"-5\""},
        {"path", "path:samples/notes", "path:\"samples/notes\""},
        {"FTS operators are plain words", "NEAR(a b) x^y", "(\"NEAR\" AND (\"a\" AND \"b\") AND \"x^y\")"},
        {"eight levels", "(((((((-a)))))))", "NOT \"a\""},
        {"a quoted key is an attribute's", "\"size\">10 \"path\":notes", "(\"size\">\"10\" AND \"path\":\"notes\")"},
        {"any key may be quoted", "\"a b\"=\"x y\" -\"k\"<=3", "(\"a b\"=\"x y\" AND NOT k<=\"3\")"},
        {"a quoted key's word prefix", "\"name\":ali*", "\"name\":\"ali\"*"},
        {"a phrase before a space stays one", "\"size\" >10", "(phrase\"size\" AND \">10\")"},
        {"a phrase before a word stays one", "\"a\"b", "(phrase\"a\" AND \"b\")"},
    };
    for (const TreeRow& row : rows) {
        // The rows share one expectation below, so this label is what tells a reader which row
        // failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(to_string(parse_query(row.text)), row.tree) << row.text;
    }
    // Exactly the largest number of terms accepted; the malformed rows hold the same text with one
    // term more. Counting direct children also proves that the chain is flat, since nested pairs
    // would give two.
    EXPECT_EQ(parse_query(many_terms(10'000)).children.size(), 10'000u);
}

// One refused query, with the place and the start of the message it must give.
struct ErrorRow {
    const char* name;
    std::string text;
    // Offset into `text`, counted from 0, while messages count from 1. For `(a OR b` it is 7, the
    // end of the text, though the message names the parenthesis at character 1.
    size_t position;
    // Compared as a prefix of the error's text, so a row may stop early, as `at most 8 levels`
    // does.
    std::string expected;
};

TEST(QueryParser, MalformedTextsSayWhereAndWhat) {
    // The position depends on the kind of error. A refused operator is reported where it stands
    // (`size:big` at 4), an unreadable value at its first character even if only its unit is wrong
    // (`size>1.5m` at 5), and a missing or unclosed part at the end of the text when nothing
    // follows. Excess nesting is reported at the ninth level, offset 8, even with sixty thousand
    // groups.
    const std::vector<ErrorRow> rows = {
        {"OR at the end", "a OR", 4, "a term after OR"},
        {"OR at the start", "OR a", 0, "a term"},
        {"AND at the end", "a AND", 5, "a term after AND"},
        {"NOT at the end", "a NOT", 5, "a term after NOT"},
        {"unclosed parenthesis", "(a OR b", 7, "')' to close the '(' at character 1"},
        {"stray closing parenthesis", "a)", 1, "the end of the query (this ')' closes nothing)"},
        {"empty parentheses", "()", 1, "a term after '('"},
        {"unclosed phrase", "a \"b c", 6, "'\"' to close the text opened at character 3"},
        {"unclosed quoted value", "name=\"x", 7, "'\"' to close the text opened at character 6"},
        {"no value", "size>", 5, "a value after '>'"},
        {"no value before a space", "size>= 3", 6, "a value after '>='"},
        {"a star alone", "keywords:*", 9, "a word before '*'"},
        {"size takes no words", "size:big", 4, "one of = != < <= > >= after size"},
        {"mtime takes no words", "a mtime:2024", 7, "one of = != < <= > >= after mtime"},
        {"a source has no order", "source>a", 6, "one of = != : after source"},
        {"an empty quoted key", "\"\">1", 1, "a key between the quotes"},
        {"a quoted key without a value", "\"size\">", 7, "a value after '>'"},
        {"a quoted key's unclosed value", "\"k\"=\"v", 6, "'\"' to close the text opened at character 5"},
        {"mtime needs a time", "mtime>yesterday", 6, "a time for mtime"},
        {"size needs a size", "size>big", 5, "a size for size"},
        {"a unit alone", "a size<=k", 8, "a size for size"},
        {"units are case-sensitive", "size>1.5m", 5, "a size for size"},
        {"b is no byte", "size>=10kb", 6, "a size for size"},
        {"one unit", "size=1kKiB", 5, "a size for size"},
        {"a quoted size", "size=\"1 k\"", 5, "a size for size"},
        {"an impossible date", "mtime=2024-02-30", 6, "a time for mtime"},
        {"a date beyond nanoseconds in 64 bits", "mtime>=2583-03-01T12:00+01:00", 7, "a time for mtime"},
        {"seconds beyond them", "mtime<99999999999", 6, "a time for mtime"},
        // Nesting is bounded: the parser recurses into it, and SQLite's own
        // parser gives up on a condition some twenty-five levels deep.
        {"nine negations", std::string(9, '-') + "a", 8, "at most 8 levels of '(' and NOT"},
        {"a negation inside eight groups", std::string(8, '(') + "NOT a" + std::string(8, ')'), 8, "at most 8 levels"},
        {"sixty thousand groups", std::string(60000, '(') + "a" + std::string(60000, ')'), 8, "at most 8 levels"},
        // Each term is one or two SQL parameters, of which SQLite takes
        // 32,766.
        {"10,001 terms", many_terms(10'001), 10'000 * 3, "the end of the query (at most 10000 terms)"},
    };
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The exception is caught by hand because its position and text are checked, not just its
        // type.
        try {
            const QueryNode tree = parse_query(row.text);
            // Reached only if the text was accepted. The failure is not fatal, so later rows still
            // run, and the tree shows how the text was read.
            ADD_FAILURE() << row.text << " gave " << to_string(tree);
        } catch (const QueryError& e) {
            EXPECT_EQ(e.position(), row.position) << e.what();
            EXPECT_EQ(e.expected().substr(0, row.expected.size()), row.expected) << e.what();
            // `what()` must give the position counted from 1, so offset 4 has to appear as `at
            // character 5`.
            EXPECT_NE(std::string(e.what()).find("at character " + std::to_string(row.position + 1)),
                      std::string::npos);
        }
    }
}

// A value each built-in key takes, and what it reads it as.
struct KeyValue {
    std::string text;
    ParsedValue parsed;
};

// Gives a text that suits the kind of key, with the value the parser should read from it.
KeyValue value_for(KeyKind kind) {
    switch (kind) {
        // The unit `k` is decimal: 1.5 * 1,000 gives 1500, in both members.
        case KeyKind::FileSize: return {"1.5k", SizeValue{1500, 1500}};
        // A date alone means the whole day in UTC: its first nanosecond, then its length, 86,400
        // seconds in nanoseconds.
        case KeyKind::FileTime: return {"2024-03-01", TimeSpan{1'709'251'200'000'000'000, 86'400'000'000'000}};
        // The text must not look like a number. With `7`, a key such as `name` would get a
        // `NumberValue` under `=`, and the empty value expected here would not match.
        default: return {"x", {}};
    }
}

// The order matters: `ops_taken` lists operators in this order and its result is compared with the
// parser's message exactly.
const std::pair<const char*, CompareOp> kOperators[] = {
    {"=", CompareOp::Equal},      {"!=", CompareOp::NotEqual}, {"<", CompareOp::Less},
    {"<=", CompareOp::LessEqual}, {">", CompareOp::Greater},   {">=", CompareOp::GreaterEqual},
    {":", CompareOp::Contains},
};

// The operators of `key` as the parser's message lists them.
std::string ops_taken(const BuiltinKey& key) {
    std::string out;
    for (const auto& [text, op] : kOperators) {
        // `key.ops` is a set of bits, one per operator. The space goes before each operator but
        // the first, giving `= != :` for `source`.
        if ((key.ops & op_bit(op)) != 0) out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

// Every built-in key with every operator: the term carries the key's kind,
// field and read value, or the operator is refused where it stands; the
// quoted key is the attribute of that name whatever the operator.
TEST(QueryParser, EveryBuiltinKeyWithEveryOperator) {
    // Without this an empty table would skip the loop and the test would pass having checked
    // nothing.
    ASSERT_FALSE(builtin_keys().empty());
    for (const BuiltinKey& key : builtin_keys()) {
        const KeyValue v = value_for(key.kind);
        for (const auto& [text, op] : kOperators) {
            const std::string query = std::string(key.name) + text + v.text;
            SCOPED_TRACE(query);
            if ((key.ops & op_bit(op)) == 0) {
                try {
                    parse_query(query);
                    ADD_FAILURE() << "taken";
                } catch (const QueryError& e) {
                    // The operator follows the key directly, so its offset is the key's length: 4
                    // for `size:1.5k`.
                    EXPECT_EQ(e.position(), key.name.size());
                    EXPECT_EQ(e.expected(), "one of " + ops_taken(key) + " after " + std::string(key.name));
                }
            } else {
                const QueryNode t = parse_query(query);
                EXPECT_EQ(t.kind, QueryNode::Kind::Compare);
                EXPECT_EQ(t.op, op);
                EXPECT_EQ(t.key_kind, key.kind);
                EXPECT_EQ(t.field, key.field);
                EXPECT_TRUE(t.parsed == v.parsed);
            }
            // `big` is neither a size, a time nor a number, so it would be refused for an unquoted
            // `size`. Accepting it with each operator, with no value read, shows that the quotes
            // turn off the built-in meaning.
            const QueryNode quoted = parse_query("\"" + std::string(key.name) + "\"" + text + "big");
            EXPECT_EQ(quoted.key, key.name);
            EXPECT_EQ(quoted.op, op);
            EXPECT_EQ(quoted.key_kind, KeyKind::Attribute);
            EXPECT_TRUE(std::holds_alternative<std::monostate>(quoted.parsed));
        }
    }
    // An unquoted name outside the table is an attribute too, so `1.5k` is not taken as a size
    // there.
    EXPECT_EQ(parse_query("pixel_width>=1.5k").key_kind, KeyKind::Attribute);
}

// A value compared with stored values that may be numbers reaches the store
// read as a number, whatever the key; words, paths and texts stay texts.
TEST(QueryParser, NumbersReachTheStoreRead) {
    struct Row {
        const char* text;
        const char* number;  // the decimal it reads as; null: a text
    };
    // Quotes around a value do not keep it a text, as `n="7"` shows. An exponent, a missing
    // leading digit or trailing letters do, and so do the `:` operator and the `path` key.
    const Row rows[] = {
        {"n=7", "7"},           {"n>=-1.50", "-1.5"},  {"n=\"7\"", "7"},   {"\"size\"!=12", "12"},
        {"name=12", "12"},      {"type>5", "5"},       {"status<=0", "0"},   {"n=7x", nullptr},
        {"n=1e3", nullptr},     {"n:7", nullptr},      {"path=12", nullptr}, {"n=.5", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const QueryNode t = parse_query(row.text);
        // Null when the node holds another kind of value. The pointer leads into `t`, so it is
        // good only while `t` lives.
        const auto* number = std::get_if<NumberValue>(&t.parsed);
        if (row.number == nullptr) {
            EXPECT_EQ(number, nullptr);
        } else {
            // Fatal, because the next line reads through the pointer.
            ASSERT_NE(number, nullptr);
            // Keys are compared, not texts: `-1.50` in the query must give the same key as `-1.5`.
            EXPECT_EQ(number->key, number_key(std::string_view(row.number)));
        }
    }
}

// Paths are the index's, absolute: the search makes a relative one so from
// the current directory; no other term changes.
TEST(QueryParser, NormalisingMakesPathsAbsolute) {
    // Three terms with the same value: the built-in `path`, an attribute that happens to be called
    // `path`, and another key. Only the first may change.
    QueryNode tree = parse_query("path:notes OR (\"path\":notes name=notes)");
    // Changes the tree in place. Parsing alone leaves a path as written, as the row
    // `path:samples/notes` shows.
    normalise_query(tree);
    // Read at run time, since the expected path depends on where the test is started.
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(to_string(tree), "(path:\"" + here + "/notes\" OR (\"path\":\"notes\" AND name=\"notes\"))");
}

}  // namespace
}  // namespace metahost::index
