#include "store_sqlite/database_check.h"

#include <cstring>
#include <set>
#include <string_view>

#include "store_sqlite/search_indexes.h"

namespace metahost::index {

namespace {

// One index of this program's schema: how it is read in its own order, and
// which of its table's rows it holds, as the same columns.
struct IndexRead {
    const char* name;
    const char* table;
    const char* sql;      // as the schema keeps it; null for a UNIQUE constraint's
    const char* columns;  // its key columns, then the row's id or primary key
    const char* where;    // the rows it holds (a partial index); null: every row
    int unique;           // key columns that no two entries share; 0: none
};

constexpr IndexRead kIndexes[] = {
    {kValuesByNumber.name, "attrs", kValuesByNumber.sql, "key, number, file, seq", "number IS NOT NULL", 0},
    {kValuesByText.name, "attrs", kValuesByText.sql, "key, text, file, seq", "text IS NOT NULL", 0},
    {kFilesByStatus.name, "files", kFilesByStatus.sql, "status, rowid", nullptr, 0},
    {"sqlite_autoindex_files_1", "files", nullptr, "key, rowid", nullptr, 1},
    {"sqlite_autoindex_importer_states_1", "importer_states", nullptr, "identity, rowid", nullptr, 1},
    {"sqlite_autoindex_keys_1", "keys", nullptr, "name, rowid", nullptr, 1},
};

// The rows of a read, whatever their order: how many, and two sums of
// their hashes (an index and its table hold the same rows when they match).
struct Digest {
    uint64_t rows = 0, sum = 0, mixed = 0;
    bool operator==(const Digest&) const = default;

    void add(const Statement& s, int columns) {
        uint64_t h = 0xcbf2'9ce4'8422'2325;
        for (int c = 0; c < columns; ++c) {
            const int type = sqlite3_column_type(s.get(), c);
            h = fold(h, static_cast<uint64_t>(type));
            if (type == SQLITE_INTEGER) {
                h = fold(h, static_cast<uint64_t>(s.column_int(c)));
            } else if (type == SQLITE_FLOAT) {
                const double d = s.column_double(c);
                uint64_t bits = 0;
                std::memcpy(&bits, &d, sizeof bits);
                h = fold(h, bits);
            } else if (type != SQLITE_NULL) {
                for (const char byte : s.column_bytes(c)) h = fold(h, static_cast<unsigned char>(byte));
                h = fold(h, s.column_bytes(c).size());
            }
        }
        ++rows;
        sum += mix(h);
        mixed += mix(h ^ 0x9e37'79b9'7f4a'7c15);
    }

private:
    static uint64_t fold(uint64_t h, uint64_t v) { return (h ^ v) * 0x100'0000'01b3; }
    static uint64_t mix(uint64_t x) {
        x = (x ^ (x >> 30)) * 0xbf58'476d'1ce4'e5b9;
        x = (x ^ (x >> 27)) * 0x94d0'49bb'1331'11eb;
        return x ^ (x >> 31);
    }
};

// A value of a row read, kept past the next step.
struct Value {
    int type = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;

    static Value of(const Statement& s, int c) {
        Value v;
        v.type = sqlite3_column_type(s.get(), c);
        // Each value read as its own type: a conversion would change it.
        if (v.type == SQLITE_INTEGER) {
            v.integer = s.column_int(c);
            v.real = static_cast<double>(v.integer);
        }
        if (v.type == SQLITE_FLOAT) v.real = s.column_double(c);
        if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) v.bytes = s.column_bytes(c);
        return v;
    }

    int rank() const { return type == SQLITE_NULL ? 0 : type == SQLITE_TEXT ? 2 : type == SQLITE_BLOB ? 3 : 1; }
};

template <typename T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// SQLite's order of two values (BINARY collation).
int compare(const Value& a, const Value& b) {
    if (a.rank() != b.rank()) return three_way(a.rank(), b.rank());
    switch (a.rank()) {
        case 0: return 0;
        case 1:
            return a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER ? three_way(a.integer, b.integer)
                                                                          : three_way(a.real, b.real);
        default: return three_way(std::string_view(a.bytes), std::string_view(b.bytes));
    }
}

// The order of two rows by their first `n` values.
int compare(const std::vector<Value>& a, const std::vector<Value>& b, size_t n) {
    for (size_t c = 0; c < n; ++c) {
        if (const int order = compare(a[c], b[c]); order != 0) return order;
    }
    return 0;
}

// A UNIQUE constraint's index is defined by its table: its key columns,
// as SQLite reads them, are checked against the list.
bool unique_columns_as_known(Connection& db, const IndexRead& index) {
    if (index.sql != nullptr) return true;
    std::string columns;
    Statement s(db, (std::string("PRAGMA index_info(") + index.name + ")").c_str());
    while (s.step()) columns += std::string(s.column_bytes(2)) + ", ";
    return columns + "rowid" == index.columns;
}

// The schema is this program's: the same indexes, defined alike (the
// definitions are this program's own, so they may be read as SQL here).
bool known_schema(Connection& db) {
    std::set<std::string> expected;
    for (const IndexRead& i : kIndexes) expected.insert(i.name);
    std::set<std::string> found;
    Statement s(db, "SELECT name, tbl_name, sql FROM sqlite_schema WHERE type = 'index'");
    while (s.step()) {
        const std::string name(s.column_bytes(0));
        found.insert(name);
        const IndexRead* known = nullptr;
        for (const IndexRead& i : kIndexes) known = name == i.name ? &i : known;
        if (known == nullptr || s.column_bytes(1) != known->table) return false;
        if (known->sql == nullptr ? !s.column_null(2) : s.column_bytes(2) != known->sql) return false;
    }
    if (found != expected) return false;
    for (const IndexRead& i : kIndexes) {
        if (!unique_columns_as_known(db, i)) return false;
    }
    return true;
}

// Reads `index` in its order: its entries in order, unique where it must
// be; answers the digest of its rows, and adds what is wrong to `problems`.
Digest read_index(Connection& db, const IndexRead& index, std::vector<std::string>& problems) {
    const std::string where = index.where == nullptr ? "" : std::string(" WHERE ") + index.where;
    const std::string sql = std::string("SELECT ") + index.columns + " FROM " + index.table + " INDEXED BY " +
                            index.name + where + " ORDER BY " + index.columns;
    Statement s(db, sql.c_str());
    const auto columns = static_cast<size_t>(sqlite3_column_count(s.get()));
    Digest digest;
    bool disorder = false, twice = false;
    std::vector<Value> before, now(columns);
    while (s.step()) {
        for (size_t c = 0; c < columns; ++c) now[c] = Value::of(s, static_cast<int>(c));
        if (!before.empty()) {
            disorder = disorder || compare(before, now, columns) >= 0;
            twice = twice || (index.unique != 0 && compare(before, now, static_cast<size_t>(index.unique)) == 0);
        }
        std::swap(before, now);
        now.resize(columns);
        digest.add(s, static_cast<int>(columns));
    }
    const std::string name = index.name;
    if (disorder) problems.push_back("database: index " + name + " is out of order");
    if (twice) problems.push_back("database: index " + name + " holds a key twice");
    return digest;
}

// The digest of the rows of its table that `index` should hold, in its
// columns, from one read of the table in the table's own order.
Digest read_table(Connection& db, const IndexRead& index) {
    const std::string where = index.where == nullptr ? "" : std::string(" WHERE ") + index.where;
    const std::string order = std::strcmp(index.table, "attrs") == 0 ? "file, seq" : "rowid";
    const std::string sql = std::string("SELECT ") + index.columns + " FROM " + index.table + " NOT INDEXED" +
                            where + " ORDER BY " + order;
    Statement s(db, sql.c_str());
    Digest digest;
    while (s.step()) digest.add(s, sqlite3_column_count(s.get()));
    return digest;
}

}  // namespace

std::vector<std::string> database_problems(Connection& db) {
    std::vector<std::string> problems;
    const bool known = known_schema(db);
    Statement check(db, known ? "PRAGMA quick_check" : "PRAGMA integrity_check");
    while (check.step()) {
        const std::string line(check.column_bytes(0));
        if (line != "ok") problems.push_back("database: " + line);
    }
    if (!problems.empty() || !known) return problems;
    for (const IndexRead& index : kIndexes) {
        if (read_index(db, index, problems) != read_table(db, index)) {
            problems.push_back("database: index " + std::string(index.name) + " does not hold the rows of its table");
        }
    }
    return problems;
}

}  // namespace metahost::index
