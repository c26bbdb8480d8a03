// The search's built-in keys, one row each: the parser reads a row to check a
// term's operator and value, the search normalises values with it, and the
// help lists its names. A store sees only the row's kind and field and the
// parsed value (query.h), never the key's name.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "index/query.h"

namespace metahost::index {

// The operators a key takes, as a set of bits (1 << CompareOp).
using OpSet = unsigned;
constexpr OpSet op_bit(CompareOp op) { return 1u << static_cast<unsigned>(op); }
constexpr OpSet kAllOps = op_bit(CompareOp::Contains) * 2 - 1;
constexpr OpSet kOrderOps = kAllOps & ~op_bit(CompareOp::Contains);

struct BuiltinKey {
    std::string_view name;
    KeyKind kind;
    FileField field;
    OpSet ops;
    // Sets term.parsed from term.value; false when the value is none of this
    // key's values. Null: any text.
    bool (*parse)(QueryNode& term);
    // What a value must be, for the message on a value `parse` refused.
    std::string_view expected;
    // Rewrites term.value as the index stores it, before the search (a path
    // made absolute). Null: kept as written.
    void (*normalise)(QueryNode& term);
};

// Every built-in key, in the order the help names them.
std::span<const BuiltinKey> builtin_keys();
// The row of `name`; null for a key that is an importer's attribute.
const BuiltinKey* builtin_key(std::string_view name);

// The names of the built-in keys, as the help lists them: "path, name, ...".
std::string builtin_key_names();

// Applies each built-in term's normaliser, throughout the tree.
void normalise_query(QueryNode& tree);

}  // namespace metahost::index
