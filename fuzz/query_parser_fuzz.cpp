// Fuzz target: the search query parser and its SQL on any text.
//
// Input: the query text (NUL bytes allowed). It must give a tree or a
// QueryError, nothing else. A tree must be well formed (AND and OR with two
// children or more, NOT with one, a key on every comparison, a read value on
// every size and time), its SQL must
// name each value's parameter and no other, and running it on a small index must
// succeed and leave the index as it was.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <variant>

#include "fuzz_support.h"
#include "index/query.h"
#include "store_sqlite/query_sql.h"
#include "store_sqlite/sqlite_store.h"

namespace {

using metahost::index::QueryNode;

void check_tree(const QueryNode& n) {
    switch (n.kind) {
        case QueryNode::Kind::And:
        case QueryNode::Kind::Or:
            FUZZ_CHECK(n.children.size() >= 2);
            break;
        case QueryNode::Kind::Not: FUZZ_CHECK(n.children.size() == 1); break;
        case QueryNode::Kind::Compare:
            FUZZ_CHECK(!n.key.empty());
            FUZZ_CHECK(n.children.empty());
            // A size or a time reaches the store read, as its key reads it.
            FUZZ_CHECK((n.key_kind == metahost::index::KeyKind::FileSize) ==
                       std::holds_alternative<metahost::index::SizeValue>(n.parsed));
            FUZZ_CHECK((n.key_kind == metahost::index::KeyKind::FileTime) ==
                       std::holds_alternative<metahost::index::TimeSpan>(n.parsed));
            break;
        default: FUZZ_CHECK(n.children.empty()); break;
    }
    for (const auto& c : n.children) check_tree(c);
}

// One index with two files for the whole process.
metahost::index::IndexStore& store() {
    static std::unique_ptr<metahost::index::IndexStore> s = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("query-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto opened = metahost::index::open_sqlite_store((dir / "index.db").string(),
                                                         metahost::index::Access::Create);
        metahost::index::Outcome a;
        a.result.path = "/d/a.iff";
        a.result.status = metahost::Status::Imported;
        a.result.attributes = {{"pixel_width", 64}, {"keywords", {"parser, crash", "7"}}};
        metahost::index::Outcome b = a;
        b.result.path = "/d/notes/b";
        b.result.attributes = {{"com_zorvo_dbgSessionName", "slow start-up"}};
        opened->upsert({a, b});
        std::atexit([] { std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                                     ("query-fuzz-" + std::to_string(::getpid()))); });
        return opened;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    QueryNode tree;
    try {
        tree = metahost::index::parse_query(text);
    } catch (const metahost::index::QueryError& e) {
        FUZZ_CHECK(e.position() <= text.size());
        FUZZ_CHECK(!e.expected().empty());
        return 0;
    }
    check_tree(tree);
    const auto sql = metahost::index::condition_sql(tree);
    std::set<size_t> named;
    for (size_t at = sql.sql.find('?'); at != std::string::npos; at = sql.sql.find('?', at + 1)) {
        named.insert(std::strtoul(sql.sql.c_str() + at + 1, nullptr, 10));
    }
    FUZZ_CHECK(named.size() == sql.values.size());
    FUZZ_CHECK(named.empty() || (*named.begin() == 1 && *named.rbegin() == sql.values.size()));
    const uint64_t n = store().count(tree);
    FUZZ_CHECK(n <= 2);
    uint64_t listed = 0;
    store().query(tree, 0, [&](const metahost::index::Found&) { return ++listed, true; });
    FUZZ_CHECK(listed == n);
    FUZZ_CHECK(store().count(QueryNode{}) == 2);
    return 0;
}
