// Query trees as PostgreSQL conditions: the same tree of terms as SQLite's
// (store_sqlite/query_sql.h), with words found in the words table that this
// program fills with its own word splitting.
#pragma once

#include "store_sqlite/query_sql.h"
#include "store_postgresql/text_words.h"

namespace metahost::index {

class PgDialect final : public SqlDialect {
public:
    explicit PgDialect(const TextWords& words) : words_(words) {}
    std::string placeholder(size_t n) const override { return "$" + std::to_string(n); }
    std::string words(SqlParams& params, const std::vector<const QueryNode*>& any,
                      const std::string* key_sql) const override;
    std::string has_tokens(SqlParams& params, TextColumn which, const std::string& column,
                           const QueryNode& n) const override;
    std::string number_key_of(TextColumn which, const std::string& column) const override;
    std::string column(TextColumn which) const override;
    std::string of_source(SqlParams& params, const std::string& name) const override;

private:
    std::string phrase(SqlParams& params, const std::vector<std::string>& tokens, bool prefix) const;
    const TextWords& words_;
};

// A short text's tokens as the files table keeps them for KEY:WORD: each
// token between spaces, " a b ", or empty for none.
std::string spaced_tokens(std::string_view text);

}  // namespace metahost::index
