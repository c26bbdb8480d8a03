// A parsed query as an SQL condition on the index's files table (alias f),
// every text and number of the query a bound parameter.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "plugins/file_result.h"
#include "index/query.h"

namespace metahost::index {

// A text parameter is bound as text, a Blob as a blob (walk keys), a double
// or an integer as a number.
struct Blob {
    std::string bytes;
    auto operator<=>(const Blob&) const = default;
};
using SqlValue = std::variant<std::string, Blob, double, int64_t>;

struct SqlCondition {
    std::string sql;  // a boolean expression over f with ?NNN parameters (one per distinct value)
    std::vector<SqlValue> values;
};

class SqlDialect;

// The values of a condition, each distinct value one parameter (the key of
// many terms, say, is bound once), numbered from `first`.
class SqlParams {
public:
    SqlParams(const SqlDialect& dialect, size_t first) : dialect_(dialect), first_(first) {}
    // The parameter's text in the SQL.
    std::string add(SqlValue v);
    std::vector<SqlValue> take() { return std::move(values_); }

private:
    const SqlDialect& dialect_;
    size_t first_;
    std::vector<SqlValue> values_;
    std::map<SqlValue, size_t> numbers_;  // each value's parameter number
};

// The files table's own texts, which KEY:WORD and number comparisons reach.
enum class TextColumn { Type, Importer, Status };

// What differs between the databases that run a condition. The tables are
// alike: files f (id, key, size, mtime_ns, content_type, importer, status),
// attrs a (file, seq, key, number, text), keys (id, name).
class SqlDialect {
public:
    virtual ~SqlDialect() = default;
    // The text of parameter `n` (from 1).
    virtual std::string placeholder(size_t n) const = 0;
    // A condition on f: it has a text value holding the words of any of
    // `any` (words and phrases, one after another; with `prefix` the last
    // may start a word), among the values of key `key_sql` when given.
    virtual std::string words(SqlParams& params, const std::vector<const QueryNode*>& any,
                              const std::string* key_sql) const = 0;
    // The text `which` of the file (null when it has none).
    virtual std::string column(TextColumn which) const = 0;
    // Whether the tokens of `n.value` (letters and digits, ASCII case
    // folded) occur one after another in the text `which` (`column`);
    // null when it is.
    virtual std::string has_tokens(SqlParams& params, TextColumn which, const std::string& column,
                                   const QueryNode& n) const = 0;
    // The number key of the text `which` (null when it is no number).
    virtual std::string number_key_of(TextColumn which, const std::string& column) const = 0;
    // A condition on f: it was stored by the source `name`.
    virtual std::string of_source(SqlParams& params, const std::string& name) const = 0;
};

// The CASE expression that gives f.status as `literal` writes each status
// (a fixed SQL literal of the program's, never a value of the query).
std::string status_case_sql(std::string (*literal)(Status));

// Throws QueryError for a value that a key cannot take (a date that is not
// one) with the position 0. The first form is SQLite's.
SqlCondition condition_sql(const QueryNode& query);
SqlCondition condition_sql(const QueryNode& query, const SqlDialect& dialect, size_t first_param = 1);

}  // namespace metahost::index
