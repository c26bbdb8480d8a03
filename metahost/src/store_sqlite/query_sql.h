// A parsed query as an SQL condition on the index's files table (alias f),
// every text and number of the query a bound parameter.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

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

// Throws QueryError for a value that a key cannot take (a date that is not
// one) with the position 0.
SqlCondition condition_sql(const QueryNode& query);

}  // namespace metahost::index
