// Query trees as SQL. The SQL text is made only of fixed fragments and
// parameter numbers; every text and number from the query is a parameter.
#include "index/query_sql.h"

#include <array>

#include "file_result.h"
#include "index/number_key.h"
#include "index/path_key.h"
#include "index/size_value.h"
#include "index/time_value.h"

namespace metahost::index {

namespace {

// An FTS5 string: the text in double quotes (inner quotes doubled), so that
// nothing in it is an FTS5 operator; its tokens are one phrase. A zero byte
// would end FTS5's reading of the text: it is no token character, so it
// becomes a space.
std::string fts_string(const std::string& text, bool prefix) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c == '\0' ? ' ' : c;
    }
    out += '"';
    if (prefix) out += " *";
    return out;
}

const char* sql_op(CompareOp op) {
    switch (op) {
        case CompareOp::Less: return " < ";
        case CompareOp::LessEqual: return " <= ";
        case CompareOp::Greater: return " > ";
        case CompareOp::GreaterEqual: return " >= ";
        default: return " = ";
    }
}

class Builder {
public:
    SqlCondition take(const QueryNode& root) {
        SqlCondition c;
        c.sql = node(root);
        c.values = std::move(values_);
        return c;
    }

private:
    std::string param(SqlValue v) {
        values_.push_back(std::move(v));
        return "?" + std::to_string(values_.size());
    }

    std::string node(const QueryNode& n) {
        switch (n.kind) {
            case QueryNode::Kind::All: return "1";
            case QueryNode::Kind::Not: return "NOT " + node(n.children.at(0));
            case QueryNode::Kind::And:
            case QueryNode::Kind::Or: {
                std::string out = "(";
                for (size_t i = 0; i < n.children.size(); ++i) {
                    if (i != 0) out += n.kind == QueryNode::Kind::And ? " AND " : " OR ";
                    out += node(n.children[i]);
                }
                return out + ")";
            }
            case QueryNode::Kind::Word:
            case QueryNode::Kind::Phrase:
                return "f.id IN (SELECT rowid >> 20 FROM words WHERE words MATCH " + param(fts_string(n.value, n.prefix)) +
                       ")";
            case QueryNode::Kind::Compare:
                if (n.op == CompareOp::NotEqual) {
                    QueryNode equal = n;
                    equal.op = CompareOp::Equal;
                    return "NOT " + compare(equal);
                }
                return compare(n);
        }
        return "0";
    }

    std::string compare(const QueryNode& n) {
        if (n.key == "path") return path(n);
        if (n.key == "name") return values(n, "0");
        if (n.key == "type") return column_text(n, "f.content_type");
        if (n.key == "importer") return column_text(n, "f.importer");
        if (n.key == "status") return column_text(n, status_name_sql());
        if (n.key == "size") return size(n);
        if (n.key == "mtime") return mtime(n);
        return values(n, "(SELECT id FROM keys WHERE name = " + param(n.key) + ")");
    }

    // A file's path: ':' is the tree under a directory; the others compare
    // walk keys, so that the order is the listing's.
    std::string path(const QueryNode& n) {
        if (n.op == CompareOp::Contains) {
            const KeyRange r = subtree_range(n.value);
            return "(f.key >= " + param(Blob{r.low}) + " AND f.key < " + param(Blob{r.high}) + ")";
        }
        return "(f.key" + std::string(sql_op(n.op)) + param(Blob{walk_key(n.value)}) + ")";
    }

    // The values of key `key_sql` (an attribute's, or the name's): words for
    // ':', numbers for a number, else texts.
    std::string values(const QueryNode& n, const std::string& key_sql) {
        if (n.op == CompareOp::Contains) {
            return "f.id IN (SELECT a.file FROM attrs a WHERE a.key = " + key_sql +
                   " AND ((a.file << 20) | a.seq) IN (SELECT rowid FROM words WHERE words MATCH " +
                   param(fts_string(n.value, n.prefix)) + "))";
        }
        if (const auto key = number_key(std::string_view(n.value))) {
            return "f.id IN (SELECT a.file FROM attrs a WHERE a.key = " + key_sql + " AND a.number" + sql_op(n.op) +
                   param(Blob{*key}) + ")";
        }
        return "f.id IN (SELECT a.file FROM attrs a WHERE a.key = " + key_sql + " AND a.text" + sql_op(n.op) +
               param(n.value) + ")";
    }

    // A text column of files: ':' is a token of it (letters and digits,
    // ASCII case ignored); with a number, the others compare it numerically
    // when it is wholly a number, as attribute texts do; else bytewise. A
    // missing value matches nothing.
    std::string column_text(const QueryNode& n, const std::string& column) {
        if (n.op == CompareOp::Contains) {
            return "coalesce(metahost_has_token(" + column + ", " + param(n.value) + ", " +
                   param(int64_t{n.prefix ? 1 : 0}) + "), 0)";
        }
        if (const auto key = number_key(std::string_view(n.value))) {
            return "coalesce(metahost_number_key(" + column + ")" + sql_op(n.op) + param(Blob{*key}) + ", 0)";
        }
        return "coalesce(" + column + sql_op(n.op) + param(n.value) + ", 0)";
    }

    static std::string status_name_sql() {
        std::string out = "(CASE f.status";
        for (Status s : kAllStatuses) {
            out += " WHEN " + std::to_string(static_cast<int>(s)) + " THEN '" + status_name(s) + "'";
        }
        return out + " END)";
    }

    // Sizes are whole bytes: one between them is below its ceiling and
    // above its floor, and equals no size.
    std::string size(const QueryNode& n) {
        const auto v = parse_size_value(n.value);
        if (!v) return "0";
        switch (n.op) {
            case CompareOp::Less: return "(f.size < " + param(v->ceiling) + ")";
            case CompareOp::LessEqual: return "(f.size <= " + param(v->floor) + ")";
            case CompareOp::Greater: return "(f.size > " + param(v->floor) + ")";
            case CompareOp::GreaterEqual: return "(f.size >= " + param(v->ceiling) + ")";
            default: return "(f.size >= " + param(v->ceiling) + " AND f.size <= " + param(v->floor) + ")";
        }
    }

    // The interval the value names: = is inside it, < before it, <= before
    // its end, > after it, >= from its start.
    std::string mtime(const QueryNode& n) {
        const auto span = parse_time_value(n.value);
        if (!span) return "0";
        const int64_t start = span->start_ns;
        const int64_t end = start + span->length_ns;
        switch (n.op) {
            case CompareOp::Less: return "(f.mtime_ns < " + param(start) + ")";
            case CompareOp::LessEqual: return "(f.mtime_ns < " + param(end) + ")";
            case CompareOp::Greater: return "(f.mtime_ns >= " + param(end) + ")";
            case CompareOp::GreaterEqual: return "(f.mtime_ns >= " + param(start) + ")";
            default: return "(f.mtime_ns >= " + param(start) + " AND f.mtime_ns < " + param(end) + ")";
        }
    }

    std::vector<SqlValue> values_;
};

}  // namespace

SqlCondition condition_sql(const QueryNode& query) { return Builder().take(query); }

}  // namespace metahost::index
