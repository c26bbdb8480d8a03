#include "store_postgresql/pg_query.h"

#include "plugins/file_result.h"
#include "index/ascii_tokens.h"

namespace metahost::index {

namespace {

// The smallest byte string above every string that starts with `prefix`;
// empty when there is none (all 0xff).
std::string past_prefix(std::string prefix) {
    while (!prefix.empty()) {
        auto last = static_cast<unsigned char>(prefix.back());
        if (last != 0xff) {
            prefix.back() = static_cast<char>(last + 1);
            return prefix;
        }
        prefix.pop_back();
    }
    return prefix;
}

// A fixed text as a bytea literal of the SQL (program text, never a value
// from the query).
std::string bytea_literal(const std::string& text) { return "'" + text + "'::bytea"; }

}  // namespace

std::string spaced_tokens(std::string_view text) {
    std::string out;
    for (const std::string& t : ascii_tokens(text)) out += " " + t;
    return out.empty() ? out : out + " ";
}

// The (file, seq) of the values holding `tokens` one after another.
std::string PgDialect::phrase(SqlParams& params, const std::vector<std::string>& tokens, bool prefix) const {
    std::string from = "words w0", where;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string w = "w" + std::to_string(i);
        if (i != 0) {
            const std::string before = "w" + std::to_string(i - 1);
            from += " JOIN words " + w + " ON " + w + ".file = " + before + ".file AND " + w + ".seq = " + before +
                    ".seq AND " + w + ".pos = " + before + ".pos + 1";
            where += " AND ";
        }
        if (prefix && i + 1 == tokens.size()) {
            where += w + ".word >= " + params.add(Blob{tokens[i]});
            const std::string high = past_prefix(tokens[i]);
            if (!high.empty()) where += " AND " + w + ".word < " + params.add(Blob{high});
        } else {
            where += w + ".word = " + params.add(Blob{tokens[i]});
        }
    }
    return "SELECT w0.file, w0.seq FROM " + from + " WHERE " + where;
}

std::string PgDialect::words(SqlParams& params, const std::vector<const QueryNode*>& any,
                             const std::string* key_sql) const {
    // Words alone are one lookup of them all; a prefix or a phrase is a
    // lookup of its own. The lookups are OR'd side by side, not a UNION of
    // them all: a UNION is one level deeper for each, and thousands are asked.
    std::string singles;
    std::vector<std::string> found;
    for (const QueryNode* w : any) {
        const std::vector<std::string> tokens = words_.split(w->value);
        if (tokens.empty()) continue;  // no word: matches nothing
        if (tokens.size() == 1 && !w->prefix) {
            singles += (singles.empty() ? "" : ", ") + params.add(Blob{tokens[0]});
        } else {
            found.push_back(phrase(params, tokens, w->prefix));
        }
    }
    if (!singles.empty()) found.push_back("SELECT file, seq FROM words WHERE word IN (" + singles + ")");
    if (found.empty()) return "FALSE";
    std::string out;
    for (const std::string& f : found) {
        out += out.empty() ? "(" : " OR ";
        out += key_sql == nullptr ? "f.id IN (SELECT file FROM (" + f + ") m)"
                                  : "f.id IN (SELECT a.file FROM attrs a WHERE a.key = " + *key_sql +
                                        " AND (a.file, a.seq) IN (" + f + "))";
    }
    return out + ")";
}

std::string PgDialect::has_tokens(SqlParams& params, TextColumn which, const std::string&, const QueryNode& n) const {
    std::string needle = spaced_tokens(n.value);
    if (needle.empty()) return "FALSE";
    if (n.prefix) needle.pop_back();  // the last token may go on
    std::string column;
    switch (which) {
        case TextColumn::Type: column = "f.type_words"; break;
        case TextColumn::Importer: column = "f.importer_words"; break;
        case TextColumn::Status:
            column = status_case_sql([](Status s) { return bytea_literal(spaced_tokens(status_name(s))); });
    }
    return "(position(" + params.add(Blob{needle}) + " IN " + column + ") > 0)";
}

std::string PgDialect::number_key_of(TextColumn which, const std::string&) const {
    switch (which) {
        case TextColumn::Type: return "f.type_number";
        case TextColumn::Importer: return "f.importer_number";
        default: return "NULL::bytea";  // no status is a number
    }
}

std::string PgDialect::column(TextColumn which) const {
    switch (which) {
        case TextColumn::Type: return "f.content_type";
        case TextColumn::Importer: return "f.importer";
        default: return status_case_sql([](Status s) { return bytea_literal(status_name(s)); });
    }
}

std::string PgDialect::of_source(SqlParams& params, const std::string& name) const {
    return "(f.source = " + params.add(Blob{name}) + ")";
}

}  // namespace metahost::index
