/*
 * Encodes import outcomes as binary COPY rows in three growing buffers, for files, values and
 * words. Adding a file appends to the buffers and records where its value and word rows end; those
 * ends later serve to cut out the rows of files that were not stored. A CopyRow writes straight
 * into its buffer and is completed by its destructor, so one row must end before the next starts
 * there.
 */
#include "store_postgresql/pg_batch.h"

#include "index/number_key.h"
#include "index/stored_line.h"
#include "store_postgresql/pg_connection.h"
#include "store_postgresql/pg_query.h"

namespace metahost::index {

namespace {

// Most significant byte first: uint32_t 8 becomes 00 00 00 08. The cast sign-extends a negative
// number, and only its low sizeof(T) bytes are written.
template <typename T>
void put_network(std::string& out, T n) {
    for (int shift = 8 * (static_cast<int>(sizeof(T)) - 1); shift >= 0; shift -= 8) {
        out += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xff);
    }
}

}  // namespace

// Reserves two bytes for the field count, known only at the end; their place is kept as an offset
// because the string may reallocate as it grows.
CopyRow::CopyRow(std::string& out) : out_(out), count_at_(out.size()) { out_.append(2, '\0'); }

CopyRow::~CopyRow() {
    out_[count_at_] = static_cast<char>(fields_ >> 8);
    out_[count_at_ + 1] = static_cast<char>(fields_ & 0xff);
}

CopyRow& CopyRow::bytes(std::string_view b) {
    // The server takes no value of 1 GB or more.
    if (b.size() >= (size_t{1} << 30)) throw IndexError("a value of 1 GB or more cannot be stored in the index");
    ++fields_;
    put_network(out_, static_cast<uint32_t>(b.size()));
    out_.append(b);
    return *this;
}

CopyRow& CopyRow::int8(int64_t n) {
    ++fields_;
    put_network(out_, uint32_t{8});
    put_network(out_, n);
    return *this;
}

CopyRow& CopyRow::int4(int64_t n) {
    ++fields_;
    put_network(out_, uint32_t{4});
    put_network(out_, static_cast<int32_t>(n));
    return *this;
}

CopyRow& CopyRow::maybe(const std::optional<std::string>& b) {
    if (b) return bytes(*b);
    ++fields_;
    put_network(out_, uint32_t{0xffffffff});  // -1: null
    return *this;
}

void copy_value(const TextWords& words, int64_t id, int64_t seq, int64_t key, const StoredValue& v,
                std::string& attrs_rows, std::string& words_rows) {
    // The temporary ends with this statement, which fills in its count of 5 before a later row is
    // begun.
    CopyRow(attrs_rows).int8(id).int4(seq).int4(key).maybe(v.number).maybe(v.text);
    if (!v.text) return;
    int64_t pos = 0;
    for (const std::string& w : words.split(*v.text)) {
        CopyRow(words_rows).int8(id).int4(seq).int4(pos++).bytes(w);
    }
}

StoredValue name_value(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The key is computed before the name is moved from, as braced initializers are evaluated left
    // to right.
    return StoredValue{number_key(std::string_view(name)), std::move(name)};
}

PgBatch::PgBatch(const TextWords& words, std::string_view source, int64_t now_ns,
                 std::function<int64_t(const std::string&)> key_id)
    : splitter_(words), source_(source), now_ns_(now_ns), key_id_(std::move(key_id)) {}

void PgBatch::add(const Outcome& o, const std::string& key, int64_t id) {
    const FileResult& r = o.result;
    const auto words_of = [](const std::optional<std::string>& t) {
        return t ? std::optional<std::string>(spaced_tokens(*t)) : std::nullopt;
    };
    const auto number_of = [](const std::optional<std::string>& t) {
        return t ? number_key(std::string_view(*t)) : std::nullopt;
    };
    CopyRow(files_)
        .int8(id)
        .bytes(source_)
        .bytes(key)
        .int8(o.stamp.size)
        .int8(o.stamp.mtime_ns)
        .int8(o.stamp.ctime_ns)
        .int8(static_cast<int64_t>(o.stamp.inode))
        .int8(static_cast<int64_t>(o.stamp.device))
        .text(o.importer_id)
        .int4(static_cast<int64_t>(r.status))
        .maybe(r.content_type)
        .maybe(r.importer)
        .maybe(words_of(r.content_type))
        .maybe(words_of(r.importer))
        .maybe(number_of(r.content_type))
        .maybe(number_of(r.importer))
        .text(o.fields.empty() ? stored_fields(r, o.stamp.file_stat()) : o.fields)
        .int8(now_ns_);
    int64_t seq = 0;
    // The name takes seq 0 under key 0; attribute values count on from 1 across all attributes, so
    // no two values of a file share a seq.
    copy_value(splitter_, id, seq++, 0, name_value(r.path), attrs_, words_);
    for (const auto& [name, value] : r.attributes.items()) {
        const int64_t k = key_id_(name);
        for_each_stored_value(value, [&](const StoredValue& v) { copy_value(splitter_, id, seq++, k, v, attrs_, words_); });
    }
    ids_.push_back(id);
    attrs_end_.push_back(attrs_.size());
    words_end_.push_back(words_.size());
}

std::string PgBatch::of(const std::unordered_set<int64_t>& stored, const std::string& rows,
                        const std::vector<size_t>& ends) const {
    // Comparing sizes is enough only while `stored` holds nothing but ids of this batch, each
    // added once.
    if (stored.size() == ids_.size()) return rows;  // every file went in: the usual case
    std::string out;
    size_t from = 0;
    for (size_t i = 0; i < ids_.size(); ++i) {
        if (stored.contains(ids_[i])) out.append(rows, from, ends[i] - from);
        // Moves past skipped files too: with ends 40, 100 and 130 and the second file not stored,
        // bytes 0 to 40 and 100 to 130 are copied.
        from = ends[i];
    }
    return out;
}

}  // namespace metahost::index
