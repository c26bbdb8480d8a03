// A parsed search query: a tree of AND, OR and NOT over terms. The parser
// knows nothing of storage; a storage turns the tree into its own query
// language, passing every text and number from the query as a value, never as
// part of the query's code.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace metahost::index {

enum class CompareOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Contains };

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
// Empty text gives Kind::All. Throws QueryError, also for "(" and negations
// nested more than 8 deep.
QueryNode parse_query(const std::string& text);

// The tree written back as query text (fully parenthesised), for tests and
// messages.
std::string to_string(const QueryNode& node);

}  // namespace metahost::index
