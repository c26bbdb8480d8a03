// The query language's parser: a lexer over the bytes of the text and a
// recursive descent over the grammar in query.h.
#include <cstring>

#include "index/number_key.h"
#include "index/query.h"
#include "index/search_keys.h"

namespace metahost::index {

namespace {

// The parser looks one token ahead. A comparison such as size>10 arrives as one Term, its node
// already filled in, so the grammar methods see no operators or values.
struct Token {
    enum class Kind { End, Open, Close, And, Or, Not, Term };
    Kind kind = Kind::End;
    size_t at = 0;  // byte offset of its first character
    QueryNode term; // Kind::Term
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Operators do not end a bare word, so size>10 is scanned whole and then taken apart by
// comparison().
bool ends_bare(char c) { return is_space(c) || c == '(' || c == ')' || c == '"'; }
bool key_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// A '-' inside a key belongs to it: a-b=1 compares the key a-b and negates nothing.
bool key_char(char c) { return key_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// The deepest nesting of '(' and negations a query may have.
constexpr size_t kMaxNesting = 8;
// The most terms a query may have: each is one or two SQL parameters, and
// SQLite takes 32,766 at most.
constexpr size_t kMaxTerms = 10'000;

// Declared ahead because Parser uses it in operators_of(), before its definition below.
const char* op_text(CompareOp op);

QueryNode group(QueryNode::Kind kind) {
    QueryNode node;
    node.kind = kind;
    return node;
}

class Parser {
public:
    // Reads the first token at once, so construction can already throw QueryError. The text is
    // held by reference and must outlive the parser.
    explicit Parser(const std::string& text) : text_(text) { advance(); }

    QueryNode parse() {
        // Text that is empty or all spaces gives the default node, Kind::All.
        if (next_.kind == Token::Kind::End) return QueryNode{};
        QueryNode tree = parse_or();
        // parse_or() stops at the first token it cannot use, so whatever is left here is an error.
        // In "a)" that is the ')', which gets a message of its own.
        if (next_.kind == Token::Kind::Close) throw QueryError(next_.at, "the end of the query (this ')' closes nothing)");
        if (next_.kind != Token::Kind::End) throw QueryError(next_.at, "the end of the query");
        return tree;
    }

private:
    QueryNode parse_or() {
        QueryNode first = parse_and();
        // A single operand is returned unwrapped, which keeps Or nodes at two children or more; a
        // OR b OR c becomes one node with three.
        if (next_.kind != Token::Kind::Or) return first;
        QueryNode node = group(QueryNode::Kind::Or);
        node.children.push_back(std::move(first));
        while (next_.kind == Token::Kind::Or) {
            advance();
            node.children.push_back(parse_and("a term after OR"));
        }
        return node;
    }

    // Binds tighter than OR: a b OR c is Or(And(a, b), c). `expected` is the error text for a
    // missing first operand, so that after OR the message can say so.
    QueryNode parse_and(const char* expected = "a term") {
        QueryNode first = parse_unary(expected);
        if (!starts_unary() && next_.kind != Token::Kind::And) return first;
        QueryNode node = group(QueryNode::Kind::And);
        node.children.push_back(std::move(first));
        for (;;) {
            if (next_.kind == Token::Kind::And) {
                advance();
                node.children.push_back(parse_unary("a term after AND"));
            } else if (starts_unary()) {
                // Two operands side by side are joined as if AND stood between them.
                node.children.push_back(parse_unary("a term"));
            } else {
                return node;
            }
        }
    }

    // The tokens that can begin an operand. The others, apart from a written AND, end the list in
    // parse_and().
    bool starts_unary() const {
        return next_.kind == Token::Kind::Not || next_.kind == Token::Kind::Open || next_.kind == Token::Kind::Term;
    }

    QueryNode parse_unary(const char* expected) {
        // Each '(' and negation takes this parser one level deeper, and the
        // SQL it becomes one or two (with AND and OR inside): the recursion
        // stays bounded, and SQLite's own parser, which gives up some
        // twenty-five levels deep, always takes the condition.
        const Nesting nesting(*this, next_.kind == Token::Kind::Not || next_.kind == Token::Kind::Open);
        switch (next_.kind) {
            case Token::Kind::Not: {
                // Read before advance(), which overwrites next_; it only picks the wording of the
                // error.
                const bool dash = text_[next_.at] == '-';
                advance();
                QueryNode node = group(QueryNode::Kind::Not);
                // Takes one operand, not the rest of the list: NOT a b is And(Not(a), b). The call
                // recurses, so --a gives two nested Not nodes.
                node.children.push_back(parse_unary(dash ? "a term after '-'" : "a term after NOT"));
                return node;
            }
            case Token::Kind::Open: {
                const size_t open = next_.at;
                advance();
                // Checked here so that "()" gets this message instead of the general one for a
                // missing term.
                if (next_.kind == Token::Kind::Close) throw QueryError(next_.at, "a term after '('");
                QueryNode inner = parse_or();
                if (next_.kind != Token::Kind::Close) {
                    throw QueryError(next_.at, "')' to close the '(' at character " + std::to_string(open + 1));
                }
                advance();
                // Parentheses leave no node behind; they only shape the tree.
                return inner;
            }
            case Token::Kind::Term: {
                // Moved out first, because advance() replaces next_ and its term.
                QueryNode term = std::move(next_.term);
                advance();
                return term;
            }
            default: throw QueryError(next_.at, expected);
        }
    }

    // Counts a level for as long as one parse_unary() call runs, also when it leaves by an
    // exception. Groups side by side therefore do not add up: (a) (b) is one level deep, ((a))
    // two.
    class Nesting {
    public:
        Nesting(Parser& p, bool deeper) : p_(p), deeper_(deeper) {
            if (!deeper_) return;
            // Tested before counting: eight levels pass and the ninth throws. A constructor that
            // throws runs no destructor, so depth_ must still be unchanged at that point.
            if (p_.depth_ == kMaxNesting) {
                throw QueryError(p_.next_.at, "at most " + std::to_string(kMaxNesting) + " levels of '(' and NOT");
            }
            ++p_.depth_;
        }
        // A copy would take the same level off depth_ twice.
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        ~Nesting() {
            if (deeper_) --p_.depth_;
        }

    private:
        Parser& p_;
        bool deeper_;
    };

    // Lexer ------------------------------------------------------------

    void advance() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
        // Starts from a fresh token, so no key, prefix or value of the previous term carries over.
        next_ = Token{};
        next_.at = pos_;
        // Kind stays End and `at` is the text's size, so an error here points just past the last
        // character.
        if (pos_ == text_.size()) return;
        const char c = text_[pos_];
        if (c == '(') {
            next_.kind = Token::Kind::Open;
            ++pos_;
        } else if (c == ')') {
            next_.kind = Token::Kind::Close;
            ++pos_;
        } else if (c == '"') {
            next_.kind = Token::Kind::Term;
            const size_t open = pos_;
            std::string text = quoted();
            // What follows the closing quote decides: "size">10 is a comparison, while "size" >10
            // is a phrase and then the word >10. The key is passed as a copy, so `text` is still
            // whole for the phrase.
            if (!quoted_key(open, text)) {
                next_.term.kind = QueryNode::Kind::Phrase;
                next_.term.value = std::move(text);
            }
        } else if (c == '-' && pos_ + 1 < text_.size() && !is_space(text_[pos_ + 1]) && text_[pos_ + 1] != ')') {
            // A '-' that ends the text or stands before a space or ')' does not get here and is
            // read as a word. One within a word, as in a-b, is consumed by bare().
            next_.kind = Token::Kind::Not;
            ++pos_;
        } else {
            bare();
        }
        // Counted as the terms are read, so the 10,001st stops the parse before it enters the
        // tree.
        if (next_.kind == Token::Kind::Term && ++terms_ > kMaxTerms) {
            throw QueryError(next_.at, "the end of the query (at most " + std::to_string(kMaxTerms) + " terms)");
        }
    }

    // A quoted text from the '"' at pos_; backslash escapes '"' and '\'.
    std::string quoted() {
        const size_t open = pos_++;
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            // Before other characters a backslash stands for itself: \n in quotes is kept as the
            // two characters, while \" gives a plain quote.
            if (text_[pos_] == '\\' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '"' || text_[pos_ + 1] == '\\')) {
                ++pos_;
            }
            out += text_[pos_++];
        }
        if (pos_ == text_.size()) {
            throw QueryError(pos_, "'\"' to close the text opened at character " + std::to_string(open + 1));
        }
        // Leaves pos_ just past the closing quote, where quoted_key() looks for an operator.
        ++pos_;
        return out;
    }

    // advance() comes here on a byte that does not end a bare word, so at least one byte is
    // consumed and the lexer moves on.
    void bare() {
        const size_t start = pos_;
        while (pos_ < text_.size() && !ends_bare(text_[pos_])) ++pos_;
        const std::string_view word(text_.data() + start, pos_ - start);
        // Operators are whole words in capitals; "and" and "ANDY" are search words.
        if (word == "AND" || word == "OR" || word == "NOT") {
            next_.kind = word == "AND" ? Token::Kind::And : word == "OR" ? Token::Kind::Or : Token::Kind::Not;
            return;
        }
        next_.kind = Token::Kind::Term;
        // On success take_value() has set pos_ anew, since a quoted value reaches beyond `word`:
        // in name="a b" the word is just name= here.
        if (comparison(start, word)) return;
        next_.term.kind = QueryNode::Kind::Word;
        next_.term.value = std::string(word);
        take_prefix_star(next_.term, start);
    }

    // KEY OP VALUE, when the bare word starts with a key and an operator.
    bool comparison(size_t start, std::string_view word) {
        if (word.empty() || !key_start(word[0])) return false;
        size_t k = 1;
        while (k < word.size() && key_char(word[k])) ++k;
        // Looked up in the full text right after the longest run of key characters: size>10 has k
        // = 4 and finds ">". On null nothing in the term has changed, so bare() can make it a
        // word.
        const OpText* o = operator_at(start + k);
        if (o == nullptr) return false;
        QueryNode& t = next_.term;
        t.kind = QueryNode::Kind::Compare;
        t.key = std::string(word.substr(0, k));
        t.op = o->op;
        // These three depend on their order: check_builtin() reads the value, and read_number()
        // the key kind that check_builtin() sets.
        take_value(t, *o, start + k);
        check_builtin(t, start + k, *o);
        read_number(t);
        return true;
    }

    // "KEY" OP VALUE: a quoted key right before an operator is always an
    // attribute's, so that an importer's `size` is not the built-in one.
    bool quoted_key(size_t open, std::string key) {
        const OpText* o = operator_at(pos_);
        if (o == nullptr) return false;
        if (key.empty()) throw QueryError(open + 1, "a key between the quotes");
        QueryNode& t = next_.term;
        t.kind = QueryNode::Kind::Compare;
        t.key = std::move(key);
        // key_kind keeps its default, Attribute, because check_builtin() is left out here.
        t.op = o->op;
        take_value(t, *o, pos_);
        read_number(t);
        return true;
    }

    struct OpText {
        const char* text;
        CompareOp op;
    };

    // The operator at `at`, if one starts there.
    const OpText* operator_at(size_t at) const {
        // The two-character operators come first. Otherwise a<=5 would match "<" and take "=5" as
        // its value. Static storage keeps the returned pointers valid after the call.
        static constexpr OpText kOps[] = {
            {"!=", CompareOp::NotEqual}, {"<=", CompareOp::LessEqual}, {">=", CompareOp::GreaterEqual},
            {"=", CompareOp::Equal},     {"<", CompareOp::Less},       {">", CompareOp::Greater},
            {":", CompareOp::Contains}};
        if (at >= text_.size()) return nullptr;
        const std::string_view rest = std::string_view(text_).substr(at);
        for (const OpText& o : kOps) {
            if (rest.starts_with(o.text)) return &o;
        }
        return nullptr;
    }

    // The value after the operator `o` at `op_at`: quoted, or the rest of
    // the bare word.
    void take_value(QueryNode& t, const OpText& o, size_t op_at) {
        const size_t value_at = op_at + std::strlen(o.text);
        // A quoted value returns before the star is looked at, so name:"a*" keeps its '*' as text.
        if (value_at < text_.size() && text_[value_at] == '"') {
            pos_ = value_at;
            t.value = quoted();
            return;
        }
        // Restarts at the value and reads to the end of the bare word, further operators included:
        // a=b=c has the value b=c.
        pos_ = value_at;
        while (pos_ < text_.size() && !ends_bare(text_[pos_])) ++pos_;
        t.value = text_.substr(value_at, pos_ - value_at);
        // The value must touch its operator, so "a= b" fails here.
        if (t.value.empty()) throw QueryError(value_at, std::string("a value after '") + o.text + "'");
        // With the other operators a final '*' is part of the value.
        if (t.op == CompareOp::Contains) take_prefix_star(t, value_at);
    }

    // log* becomes the value log with `prefix` set. Just one star is removed, so a** searches for
    // the prefix a*.
    void take_prefix_star(QueryNode& t, size_t value_at) {
        if (!t.value.ends_with('*')) return;
        if (t.value.size() == 1) throw QueryError(value_at, "a word before '*'");
        t.value.pop_back();
        t.prefix = true;
    }

    // A built-in key's term: its kind from the key's row, and its operator
    // and value as the row takes them.
    static void check_builtin(QueryNode& t, size_t op_at, const OpText& o) {
        const BuiltinKey* key = builtin_key(t.key);
        // A name without a row is an attribute's, which the node's defaults already say.
        if (key == nullptr) return;
        t.key_kind = key->kind;
        t.field = key->field;
        // The operator is checked before the value is parsed, so a term wrong in both is reported
        // at its operator.
        if ((key->ops & op_bit(t.op)) == 0) throw QueryError(op_at, operators_of(*key));
        if (key->parse != nullptr && !key->parse(t)) {
            throw QueryError(op_at + std::strlen(o.text), std::string(key->expected));
        }
    }

    // A value compared with stored values that may be numbers: a number
    // compares as one.
    static void read_number(QueryNode& t) {
        // Sizes, times, paths and sources are left as check_builtin() made them.
        const bool values = t.key_kind == KeyKind::Attribute || t.key_kind == KeyKind::FileName ||
                            t.key_kind == KeyKind::FileText;
        if (!values || t.op == CompareOp::Contains) return;
        // Quotes make no difference: n=10 and n="10" both compare as numbers. 7 and 7.0 share one
        // key, while 1e5 is not a plain decimal and stays text.
        if (auto key = number_key(std::string_view(t.value))) t.parsed = NumberValue{std::move(*key)};
    }

    // "one of = != < after KEY": the operators the key takes.
    static std::string operators_of(const BuiltinKey& key) {
        // Lists the operators whose bits are set in the row, so the message follows the table.
        std::string list;
        for (CompareOp op : {CompareOp::Equal, CompareOp::NotEqual, CompareOp::Less, CompareOp::LessEqual,
                             CompareOp::Greater, CompareOp::GreaterEqual, CompareOp::Contains}) {
            if ((key.ops & op_bit(op)) != 0) list += std::string(list.empty() ? "" : " ") + op_text(op);
        }
        return "one of " + list + " after " + std::string(key.name);
    }

    // A reference, not a copy: the caller's string has to live as long as the parser.
    const std::string& text_;
    // The first byte not yet read, already past next_. Errors about the current token therefore
    // use next_.at.
    size_t pos_ = 0;
    Token next_;
    size_t depth_ = 0;  // of '(' and negations around the next token
    size_t terms_ = 0;  // read so far
};

const char* op_text(CompareOp op) {
    switch (op) {
        case CompareOp::Equal: return "=";
        case CompareOp::NotEqual: return "!=";
        case CompareOp::Less: return "<";
        case CompareOp::LessEqual: return "<=";
        case CompareOp::Greater: return ">";
        case CompareOp::GreaterEqual: return ">=";
        case CompareOp::Contains: return ":";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// The reverse of Parser::quoted(): it escapes just the two characters that are unescaped there, so
// a"b is written "a\"b".
std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A key as the query writes it: quoted when it is an attribute's that a bare
// key would not name.
std::string key_text(const QueryNode& node) {
    const std::string& key = node.key;
    bool plain = !key.empty() && key_start(key[0]);
    for (char c : key) plain = plain && key_char(c);
    // An attribute called size must be written "size", or reading it back would give the built-in
    // key. The same goes for names with characters a bare key cannot hold, and for an empty one.
    if (node.key_kind == KeyKind::Attribute && (!plain || builtin_key(key) != nullptr)) return quote(key);
    return key;
}

}  // namespace

QueryNode parse_query(const std::string& text) { return Parser(text).parse(); }

// Parentheses show the grouping the parser chose: a b OR c is written (("a" AND "b") OR "c").
std::string to_string(const QueryNode& node) {
    switch (node.kind) {
        case QueryNode::Kind::All: return "ALL";
        case QueryNode::Kind::Not: return "NOT " + to_string(node.children.at(0));
        case QueryNode::Kind::And:
        case QueryNode::Kind::Or: {
            std::string out = "(";
            for (size_t i = 0; i < node.children.size(); ++i) {
                if (i != 0) out += node.kind == QueryNode::Kind::And ? " AND " : " OR ";
                out += to_string(node.children[i]);
            }
            return out + ")";
        }
        case QueryNode::Kind::Compare:
            return key_text(node) + op_text(node.op) + quote(node.value) + (node.prefix ? "*" : "");
        // Words are written in quotes too, which is why a phrase gets the marker "phrase" in front
        // to tell the two apart.
        case QueryNode::Kind::Word: return quote(node.value) + (node.prefix ? "*" : "");
        case QueryNode::Kind::Phrase: return "phrase" + quote(node.value);
    }
    return "?";
}

}  // namespace metahost::index
