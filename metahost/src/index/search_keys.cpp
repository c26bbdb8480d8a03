/*
 * A constant table drives the built-in search keys: lookup, the list of names and the rewriting of
 * values all read the same rows. The value parsers fill term.parsed and leave term.value as
 * written, while a normaliser rewrites term.value itself. normalise_query walks a whole tree in
 * place and finds each term's row by its key.
 */
#include "index/search_keys.h"

#include "index/index_location.h"

namespace metahost::index {

namespace {

bool parse_size(QueryNode& term) {
    const auto v = parse_size_value(term.value);
    if (v) term.parsed = *v;
    return v.has_value();
}

bool parse_time(QueryNode& term) {
    const auto v = parse_time_value(term.value);
    if (v) term.parsed = *v;
    return v.has_value();
}

// Paths in a query are taken from the current directory, as the index
// stores them absolute.
void absolute(QueryNode& term) { term.value = absolute_path(term.value); }

// A source is one name: = and : are the same, and there is no order.
constexpr OpSet kSourceOps = op_bit(CompareOp::Equal) | op_bit(CompareOp::NotEqual) | op_bit(CompareOp::Contains);

constexpr BuiltinKey kKeys[] = {
    {"path", KeyKind::FileTree, FileField::None, kAllOps, nullptr, "", absolute},
    {"name", KeyKind::FileName, FileField::None, kAllOps, nullptr, "", nullptr},
    {"type", KeyKind::FileText, FileField::ContentType, kAllOps, nullptr, "", nullptr},
    {"importer", KeyKind::FileText, FileField::Importer, kAllOps, nullptr, "", nullptr},
    {"status", KeyKind::FileText, FileField::Status, kAllOps, nullptr, "", nullptr},
    {"size", KeyKind::FileSize, FileField::Size, kOrderOps, parse_size,
     "a size for size (bytes, or a number and a unit such as 100k, 1.5M, 2GiB)", nullptr},
    {"mtime", KeyKind::FileTime, FileField::Mtime, kOrderOps, parse_time,
     "a time for mtime (seconds since the epoch, or a date such as 2024-03-01)", nullptr},
    {"source", KeyKind::FileSource, FileField::None, kSourceOps, nullptr, "", nullptr},
};

}  // namespace

// The table has static storage, so the span, and the row pointers builtin_key returns, stay valid
// for the whole run.
std::span<const BuiltinKey> builtin_keys() { return kKeys; }

const BuiltinKey* builtin_key(std::string_view name) {
    for (const BuiltinKey& key : kKeys) {
        if (key.name == name) return &key;
    }
    return nullptr;
}

std::string builtin_key_names() {
    std::string out;
    for (const BuiltinKey& key : kKeys) out += (out.empty() ? "" : ", ") + std::string(key.name);
    return out;
}

void normalise_query(QueryNode& tree) {
    // The kind is tested as well as the name: an attribute that happens to be called "path" keeps
    // its value as written.
    if (tree.kind == QueryNode::Kind::Compare && tree.key_kind != KeyKind::Attribute) {
        const BuiltinKey* key = builtin_key(tree.key);
        if (key != nullptr && key->normalise != nullptr) key->normalise(tree);
    }
    for (QueryNode& child : tree.children) normalise_query(child);
}

}  // namespace metahost::index
