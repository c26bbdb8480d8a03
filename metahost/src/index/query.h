// A parsed search query: a tree of AND, OR and NOT over terms. The parser
// knows nothing of storage; a storage turns the tree into its own query
// language, passing every text and number from the query as a value, never as
// part of the query's code.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "index/size_value.h"
#include "index/time_value.h"

namespace metahost::index {

enum class CompareOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Contains };

// How a store compares a term's key: a back end has code for each kind, and
// learns no key's name (the built-in keys are rows of search_keys.h).
enum class KeyKind {
    Attribute,  // an importer's attribute, by its name `key`
    FileName,   // the last component of the path, compared as an attribute
    FileTree,   // the path: ':' is a directory's tree, the others walk order
    FileText,   // one of the file's own texts (`field`); ':' its tokens
    FileSize,   // a size in bytes (`parsed` holds a SizeValue)
    FileTime,   // a time (`parsed` holds a TimeSpan)
    FileSource, // the source (machine) that stored the file: '=' and ':' its whole name
};

// A value that is wholly a decimal number, -?[0-9]+(\.[0-9]+)?, as its
// number key (number_key.h): compared as a number with the numbers stored.
struct NumberValue {
    std::string key;
    bool operator==(const NumberValue&) const = default;
};

// A term's value as its key reads it: a size, a time, a number, or none (a
// text, compared as written).
using ParsedValue = std::variant<std::monostate, SizeValue, TimeSpan, NumberValue>;

// Which of the file's own values a built-in key compares.
enum class FileField { None, ContentType, Importer, Status, Size, Mtime };

struct QueryNode {
    enum class Kind { And, Or, Not, Compare, Word, Phrase, All };
    Kind kind = Kind::All;
    std::vector<QueryNode> children;  // And, Or: two or more; Not: one
    // Compare: KEY OP VALUE. Word: a bare word (`prefix`: it ended in '*').
    // Phrase: the quoted text. Contains (KEY:WORD) also sets `prefix`.
    std::string key;
    CompareOp op = CompareOp::Equal;
    std::string value;
    bool prefix = false;
    // Compare: what the key is, and its value as the key reads it; an
    // attribute's, the name's or a file text's value that is a number (but
    // for ':') is a NumberValue.
    KeyKind key_kind = KeyKind::Attribute;
    FileField field = FileField::None;
    ParsedValue parsed;

    bool operator==(const QueryNode&) const = default;
};

// A query that does not follow the grammar: where (a byte offset into the
// text) and what was expected there.
class QueryError : public std::runtime_error {
public:
    QueryError(size_t position, const std::string& expected)
        : std::runtime_error("at character " + std::to_string(position + 1) + ": expected " + expected),
          position_(position),
          expected_(expected) {}
    size_t position() const { return position_; }
    const std::string& expected() const { return expected_; }

private:
    size_t position_;
    std::string expected_;
};

// Parses the query language:
//   query := or ;  or := and ("OR" and)* ;  and := unary (["AND"] unary)* ;
//   unary := ("NOT" | "-") unary | "(" or ")" | term ;
//   term  := KEY OP VALUE | WORD | "quoted phrase"    OP := = != < <= > >= :
// A KEY is a built-in key's name or an attribute's; a quoted KEY ("size">10)
// is always an attribute's. Empty text gives Kind::All. Throws QueryError,
// also for "(" and negations nested more than 8 deep, and for a value or an
// operator that a built-in key does not take.
QueryNode parse_query(const std::string& text);

// The tree written back as query text (fully parenthesised), for tests and
// messages.
std::string to_string(const QueryNode& node);

}  // namespace metahost::index
