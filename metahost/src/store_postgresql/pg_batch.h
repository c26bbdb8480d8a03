// A batch of outcomes as the rows COPY sends: the files first, then the
// values and words of only those files that went in (a file whose stored
// state is newer stays out), so that the values and words are copied into
// their tables at once, never staged and merged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "index/index_store.h"
#include "index/stored_values.h"
#include "store_postgresql/text_words.h"

namespace metahost::index {

// COPY's binary format, a row at a time: each field's length and bytes,
// numbers in network order. The fields' types are the columns' own
// (bigint, integer, bytea, text); text is given as its UTF-8 bytes.
class CopyRow {
public:
    explicit CopyRow(std::string& out);
    ~CopyRow();  // writes the row's count of fields
    CopyRow(const CopyRow&) = delete;
    CopyRow& operator=(const CopyRow&) = delete;
    CopyRow& bytes(std::string_view b);
    CopyRow& text(std::string_view t) { return bytes(t); }
    CopyRow& int8(int64_t n);
    CopyRow& int4(int64_t n);
    CopyRow& maybe(const std::optional<std::string>& b);

private:
    std::string& out_;
    size_t count_at_;
    uint16_t fields_ = 0;
};

// Appends the attrs row of value `seq` of file `id` and the words rows of its text.
void copy_value(const TextWords& words, int64_t id, int64_t seq, int64_t key, const StoredValue& v,
                std::string& attrs_rows, std::string& words_rows);

// A file's name as its value 0.
StoredValue name_value(const std::string& path);

class PgBatch {
public:
    // `key_id`: the id of an attribute's key, made when new.
    PgBatch(const TextWords& words, std::string_view source, int64_t now_ns,
            std::function<int64_t(const std::string&)> key_id);

    // Adds `o`, whose walk key is `key`, as file `id`.
    void add(const Outcome& o, const std::string& key, int64_t id);

    const std::string& files() const { return files_; }
    size_t size() const { return ids_.size(); }
    const std::vector<int64_t>& ids() const { return ids_; }
    // The values' and words' rows of every file.
    const std::string& values() const { return attrs_; }
    const std::string& words() const { return words_; }
    // The values' and words' rows of the files of `stored`.
    std::string values(const std::unordered_set<int64_t>& stored) const { return of(stored, attrs_, attrs_end_); }
    std::string words(const std::unordered_set<int64_t>& stored) const { return of(stored, words_, words_end_); }

private:
    std::string of(const std::unordered_set<int64_t>& stored, const std::string& rows,
                   const std::vector<size_t>& ends) const;

    const TextWords& splitter_;
    std::string_view source_;
    int64_t now_ns_;
    std::function<int64_t(const std::string&)> key_id_;
    std::string files_, attrs_, words_;
    std::vector<int64_t> ids_;
    std::vector<size_t> attrs_end_, words_end_;  // where each file's rows end
};

}  // namespace metahost::index
