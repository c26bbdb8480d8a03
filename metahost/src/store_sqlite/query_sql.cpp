// Query trees as SQL. The SQL text is made only of fixed fragments and
// parameter numbers; every text and number from the query is a parameter.
#include "store_sqlite/query_sql.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "base/host_name.h"
#include "index/ascii_tokens.h"
#include "index/number_key.h"
#include "index/path_key.h"
#include "plugins/file_result.h"

namespace metahost::index {

namespace {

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
    Builder(const SqlDialect& dialect, size_t first_param) : dialect_(dialect), params_(dialect, first_param) {}

    SqlCondition take(const QueryNode& root) {
        SqlCondition c;
        c.sql = node(root);
        c.values = params_.take();
        return c;
    }

private:
    std::string param(SqlValue v) { return params_.add(std::move(v)); }

    // Terms side by side as groups of at most kGroup, and groups of groups
    // beyond: SQLite nests a chain one level deeper for each term and
    // refuses a condition a thousand levels deep, while a tree of groups of
    // 10,000 terms is some hundred deep.
    static std::string grouped(const std::vector<std::string>& parts, size_t begin, size_t end, const char* op) {
        constexpr size_t kGroup = 32;
        const size_t n = end - begin;
        const size_t step = n <= kGroup ? 1 : (n + kGroup - 1) / kGroup;
        std::string out = "(";
        for (size_t at = begin; at < end; at += step) {
            if (at != begin) out += op;
            out += step == 1 ? parts[at] : grouped(parts, at, std::min(at + step, end), op);
        }
        return out + ")";
    }

    std::string node(const QueryNode& n) {
        switch (n.kind) {
            case QueryNode::Kind::All: return "TRUE";
            case QueryNode::Kind::Not: return "NOT " + node(n.children.at(0));
            case QueryNode::Kind::And: {
                std::vector<std::string> parts;
                parts.reserve(n.children.size());
                for (const QueryNode& child : n.children) parts.push_back(node(child));
                return grouped(parts, 0, parts.size(), " AND ");
            }
            case QueryNode::Kind::Or: return any_of(n);
            case QueryNode::Kind::Word:
            case QueryNode::Kind::Phrase: return words({&n});
            case QueryNode::Kind::Compare:
                if (n.op == CompareOp::NotEqual) {
                    QueryNode equal = n;
                    equal.op = CompareOp::Equal;
                    return "NOT " + compare(equal);
                }
                return compare(n);
        }
        return "FALSE";
    }

    // The children of an OR. Those that ask the same of many values are one
    // lookup each, which SQLite runs as fast as one term: the words and
    // phrases one match of any of them, and for each key the words of its
    // values one match, the values equal to one a list.
    std::string any_of(const QueryNode& n) {
        std::vector<std::string> parts;
        std::vector<const QueryNode*> any_words;
        // By key (the name's is "", which no attribute's is).
        std::map<std::string, std::vector<const QueryNode*>> words_of;
        struct EqualValues {
            const QueryNode* first = nullptr;  // names the key
            std::vector<SqlValue> values;
        };
        std::map<std::pair<std::string, std::string>, EqualValues> equal;  // by key and column
        for (const QueryNode& c : n.children) {
            const bool attribute = c.kind == QueryNode::Kind::Compare && attribute_key(c.key_kind);
            if (c.kind == QueryNode::Kind::Word || c.kind == QueryNode::Kind::Phrase) {
                any_words.push_back(&c);
            } else if (attribute && c.op == CompareOp::Contains) {
                words_of[value_key(c)].push_back(&c);
            } else if (attribute && c.op == CompareOp::Equal) {
                auto [column, value] = operand(c);
                EqualValues& e = equal[{value_key(c), column}];
                if (e.first == nullptr) e.first = &c;
                e.values.push_back(std::move(value));
            } else {
                parts.push_back(node(c));
            }
        }
        if (!any_words.empty()) parts.push_back(words(any_words));
        for (const auto& [key, any] : words_of) parts.push_back(value_words(key_id(*any.front()), any));
        for (const auto& [which, e] : equal) {
            std::string in;
            for (const SqlValue& v : e.values) in += (in.empty() ? "" : ", ") + param(v);
            parts.push_back("f.id IN (SELECT a.file FROM attrs a WHERE a.key = " + key_id(*e.first) + " AND " +
                            which.second + " IN (" + in + "))");
        }
        return grouped(parts, 0, parts.size(), " OR ");
    }

    // Files with a text attribute or name that holds any of the words or
    // phrases.
    std::string words(const std::vector<const QueryNode*>& any) { return dialect_.words(params_, any, nullptr); }

    // Files with a value of key `key_sql` that holds any of the words.
    std::string value_words(const std::string& key_sql, const std::vector<const QueryNode*>& any) {
        return dialect_.words(params_, any, &key_sql);
    }

    // Keys whose values are attribute rows: the attributes' and the name.
    static bool attribute_key(KeyKind kind) { return kind == KeyKind::Attribute || kind == KeyKind::FileName; }

    // The attribute rows a term compares, as a map key: the attribute's
    // name, or "" for the file name.
    static std::string value_key(const QueryNode& n) { return n.key_kind == KeyKind::FileName ? "" : n.key; }

    // The id of a term's attribute key in SQL; the name's is 0.
    std::string key_id(const QueryNode& n) {
        return n.key_kind == KeyKind::FileName ? "0" : "(SELECT id FROM keys WHERE name = " + param(n.key) + ")";
    }

    // The column a value is compared with and the value bound: a number's
    // key, else the text.
    static std::pair<const char*, SqlValue> operand(const QueryNode& n) {
        if (const auto* number = std::get_if<NumberValue>(&n.parsed)) return {"a.number", Blob{number->key}};
        return {"a.text", n.value};
    }

    std::string compare(const QueryNode& n) {
        switch (n.key_kind) {
            case KeyKind::Attribute:
            case KeyKind::FileName: return values(n, key_id(n));
            case KeyKind::FileTree: return path(n);
            case KeyKind::FileText: {
                if (n.field == FileField::Status) return status_in(n);
                const auto which = text_column(n.field);
                return which ? column_text(n, *which) : "FALSE";
            }
            case KeyKind::FileSize: return size(n);
            case KeyKind::FileTime: return time(n);
            case KeyKind::FileSource: return dialect_.of_source(params_, n.value);
        }
        return "FALSE";
    }

    // The files table's text of a field.
    static std::optional<TextColumn> text_column(FileField field) {
        switch (field) {
            case FileField::ContentType: return TextColumn::Type;
            case FileField::Importer: return TextColumn::Importer;
            case FileField::Status: return TextColumn::Status;
            default: return std::nullopt;
        }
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
        if (n.op == CompareOp::Contains) return value_words(key_sql, {&n});
        auto [column, value] = operand(n);
        return "f.id IN (SELECT a.file FROM attrs a WHERE a.key = " + key_sql + " AND " + column + sql_op(n.op) +
               param(std::move(value)) + ")";
    }

    // A text column of files: ':' is a token of it (letters and digits,
    // ASCII case ignored); with a number, the others compare it numerically
    // when it is wholly a number, as attribute texts do; else bytewise. A
    // missing value matches nothing.
    std::string column_text(const QueryNode& n, TextColumn which) {
        const std::string column = dialect_.column(which);
        if (n.op == CompareOp::Contains) return "coalesce(" + dialect_.has_tokens(params_, which, column, n) + ", FALSE)";
        if (const auto* number = std::get_if<NumberValue>(&n.parsed)) {
            return "coalesce(" + dialect_.number_key_of(which, column) + sql_op(n.op) + param(Blob{number->key}) +
                   ", FALSE)";
        }
        return "coalesce(" + column + sql_op(n.op) + param(n.value) + ", FALSE)";
    }

    // A status is one of a few names: the term becomes the statuses whose
    // names it matches (as column_text would match them), which the index
    // of the column counts without reading every file.
    static std::string status_in(const QueryNode& n) {
        std::string in;
        for (Status s : kAllStatuses) {
            if (text_matches(status_name(s), n)) in += (in.empty() ? "" : ", ") + std::to_string(static_cast<int>(s));
        }
        return in.empty() ? "FALSE" : "(f.status IN (" + in + "))";
    }

    // Whether a known text matches the term, as column_text's SQL tells it.
    static bool text_matches(std::string_view text, const QueryNode& n) {
        if (n.op == CompareOp::Contains) return has_tokens(text, n.value, n.prefix);
        int order = 0;
        if (const auto* number = std::get_if<NumberValue>(&n.parsed)) {
            const auto key = number_key(text);
            if (!key) return false;
            order = key->compare(number->key);
        } else {
            order = text.compare(n.value);
        }
        switch (n.op) {
            case CompareOp::Less: return order < 0;
            case CompareOp::LessEqual: return order <= 0;
            case CompareOp::Greater: return order > 0;
            case CompareOp::GreaterEqual: return order >= 0;
            default: return order == 0;
        }
    }

    // The files table's number column of a field; null for a field that has
    // none.
    static const char* number_column(FileField field) {
        switch (field) {
            case FileField::Size: return "f.size";
            case FileField::Mtime: return "f.mtime_ns";
            default: return nullptr;
        }
    }

    // Sizes are whole bytes: one between them is below its ceiling and
    // above its floor, and equals no size.
    std::string size(const QueryNode& n) {
        const auto* v = std::get_if<SizeValue>(&n.parsed);
        const char* column = number_column(n.field);
        if (v == nullptr || column == nullptr) return "FALSE";
        const std::string c = column;
        switch (n.op) {
            case CompareOp::Less: return "(" + c + " < " + param(v->ceiling) + ")";
            case CompareOp::LessEqual: return "(" + c + " <= " + param(v->floor) + ")";
            case CompareOp::Greater: return "(" + c + " > " + param(v->floor) + ")";
            case CompareOp::GreaterEqual: return "(" + c + " >= " + param(v->ceiling) + ")";
            default: return "(" + c + " >= " + param(v->ceiling) + " AND " + c + " <= " + param(v->floor) + ")";
        }
    }

    // The interval the value names: = is inside it, < before it, <= before
    // its end, > after it, >= from its start.
    std::string time(const QueryNode& n) {
        const auto* span = std::get_if<TimeSpan>(&n.parsed);
        const char* column = number_column(n.field);
        if (span == nullptr || column == nullptr) return "FALSE";
        const std::string c = column;
        const int64_t start = span->start_ns;
        const int64_t end = start + span->length_ns;
        switch (n.op) {
            case CompareOp::Less: return "(" + c + " < " + param(start) + ")";
            case CompareOp::LessEqual: return "(" + c + " < " + param(end) + ")";
            case CompareOp::Greater: return "(" + c + " >= " + param(end) + ")";
            case CompareOp::GreaterEqual: return "(" + c + " >= " + param(start) + ")";
            default: return "(" + c + " >= " + param(start) + " AND " + c + " < " + param(end) + ")";
        }
    }

    const SqlDialect& dialect_;
    SqlParams params_;
};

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

// SQLite's parts: words in the FTS5 table, whose row ids pack the file and
// the value's place; the files' own texts through metahost's SQL functions.
class SqliteDialect final : public SqlDialect {
public:
    std::string placeholder(size_t n) const override { return "?" + std::to_string(n); }

    std::string words(SqlParams& params, const std::vector<const QueryNode*>& any,
                      const std::string* key_sql) const override {
        std::string match;
        for (const QueryNode* w : any) match += (match.empty() ? "" : " OR ") + fts_string(w->value, w->prefix);
        const std::string matched = " FROM words WHERE words MATCH " + params.add(match) + ")";
        if (key_sql == nullptr) return "f.id IN (SELECT rowid >> 20" + matched;
        return "f.id IN (SELECT a.file FROM attrs a WHERE a.key = " + *key_sql +
               " AND ((a.file << 20) | a.seq) IN (SELECT rowid" + matched + ")";
    }

    std::string column(TextColumn which) const override {
        switch (which) {
            case TextColumn::Type: return "f.content_type";
            case TextColumn::Importer: return "f.importer";
            default: return status_case_sql([](Status s) { return "'" + std::string(status_name(s)) + "'"; });
        }
    }

    std::string has_tokens(SqlParams& params, TextColumn, const std::string& column,
                           const QueryNode& n) const override {
        return "metahost_has_token(" + column + ", " + params.add(n.value) + ", " +
               params.add(int64_t{n.prefix ? 1 : 0}) + ")";
    }

    std::string number_key_of(TextColumn, const std::string& column) const override {
        return "metahost_number_key(" + column + ")";
    }

    // Every file of an SQLite index is this machine's.
    std::string of_source(SqlParams&, const std::string& name) const override {
        return name == host_name() ? "TRUE" : "FALSE";
    }
};

}  // namespace

std::string status_case_sql(std::string (*literal)(Status)) {
    std::string out = "(CASE f.status";
    for (Status s : kAllStatuses) out += " WHEN " + std::to_string(static_cast<int>(s)) + " THEN " + literal(s);
    return out + " END)";
}

std::string SqlParams::add(SqlValue v) {
    auto [it, fresh] = numbers_.try_emplace(std::move(v), first_ + values_.size());
    if (fresh) values_.push_back(it->first);
    return dialect_.placeholder(it->second);
}

SqlCondition condition_sql(const QueryNode& query, const SqlDialect& dialect, size_t first_param) {
    return Builder(dialect, first_param).take(query);
}

SqlCondition condition_sql(const QueryNode& query) {
    static const SqliteDialect sqlite;
    return condition_sql(query, sqlite);
}

}  // namespace metahost::index
