#include "store_sqlite/sqlite_check.h"

#include <string>
#include <unordered_set>

#include "index/stored_line.h"
#include "store_sqlite/database_check.h"
#include "store_sqlite/word_writes.h"

namespace metahost::index {

namespace {

// A text's row in the word index is word_row(file, seq), for a place below 2^20.
constexpr int64_t kSeqLimit = int64_t{1} << kSeqBits;
constexpr int64_t kStatuses = 7;

// The ids of a small table (attribute keys, importer states), looked up
// while the large ones are read.
std::unordered_set<int64_t> ids_of(Connection& db, const char* sql) {
    std::unordered_set<int64_t> ids;
    Statement s(db, sql);
    while (s.step()) ids.insert(s.column_int(0));
    return ids;
}

// The rows found wrong, by kind.
struct Wrong {
    uint64_t orphan_values = 0, nameless = 0, stateless = 0, keyless = 0, unknown_outcome = 0;
    uint64_t missing_words = 0, stray_words = 0, bad_lines = 0;
};

// The files, their values and the word index read side by side, each once
// and in the order it is stored in (files by id, values by file and place,
// words by row id, which orders them as their values), so that the time
// grows with the index and no faster: a value's file and a text's word are
// each the row that the other read stands at.
class OnePass {
public:
    OnePass(Connection& db, const char* fields_column)
        : keys_(ids_of(db, "SELECT id FROM keys")),
          states_(ids_of(db, "SELECT id FROM importer_states")),
          files_(db, (std::string("SELECT f.id, f.importer_state, f.status, ") + fields_column +
                      " FROM files f ORDER BY f.id")
                         .c_str()),
          values_(db, "SELECT file, seq, key, text IS NOT NULL FROM attrs ORDER BY file, seq"),
          words_(db, "SELECT rowid FROM words ORDER BY rowid") {}

    // Answers what it found; `files`: how many files the index holds.
    Wrong run(uint64_t& files) {
        has_file_ = next_file();
        has_word_ = words_.step();
        while (values_.step()) {
            const int64_t file = values_.column_int(0), seq = values_.column_int(1), key = values_.column_int(2);
            to_file(file, seq);
            if (key != 0 && !keys_.contains(key)) ++wrong_.keyless;
            if (values_.column_int(3) != 0) to_word(file, seq);
        }
        while (has_file_) finish_file();
        for (; has_word_; has_word_ = words_.step()) ++wrong_.stray_words;
        files = files_seen_;
        return wrong_;
    }

private:
    // The files before `file` are done with; the value is its file's, or
    // a file's that is gone.
    void to_file(int64_t file, int64_t seq) {
        while (has_file_ && file_ < file) finish_file();
        if (has_file_ && file_ == file) {
            named_ = named_ || seq == 0;
        } else {
            ++wrong_.orphan_values;
        }
    }

    // The words before the text's are left over; the text's own is there or
    // missing. A place the word index cannot hold has no word of its own.
    void to_word(int64_t file, int64_t seq) {
        const int64_t rowid = word_row(file, seq);
        if (seq < 0 || seq >= kSeqLimit || (seen_word_ && rowid <= last_rowid_)) {
            ++wrong_.missing_words;
            return;
        }
        seen_word_ = true;
        last_rowid_ = rowid;
        for (; has_word_ && words_.column_int(0) < rowid; has_word_ = words_.step()) ++wrong_.stray_words;
        if (has_word_ && words_.column_int(0) == rowid) {
            has_word_ = words_.step();
        } else {
            ++wrong_.missing_words;
        }
    }

    void finish_file() {
        if (!named_) ++wrong_.nameless;
        has_file_ = next_file();
    }

    bool next_file() {
        named_ = false;
        if (!files_.step()) return false;
        ++files_seen_;
        file_ = files_.column_int(0);
        if (!states_.contains(files_.column_int(1))) ++wrong_.stateless;
        const int64_t status = files_.column_int(2);
        if (status < 0 || status >= kStatuses) ++wrong_.unknown_outcome;
        if (!sound_fields(files_.column_bytes(3))) ++wrong_.bad_lines;
        return true;
    }

    std::unordered_set<int64_t> keys_, states_;
    Statement files_, values_, words_;
    Wrong wrong_;
    uint64_t files_seen_ = 0;
    bool has_file_ = false, named_ = false, has_word_ = false, seen_word_ = false;
    int64_t file_ = 0, last_rowid_ = 0;
};

}  // namespace

CheckReport check_sqlite_index(Connection& db, const char* fields_column) {
    CheckReport report;
    db.exec("BEGIN");  // every read sees one state
    report.problems = database_problems(db);
    if (!report.problems.empty()) {
        db.exec("COMMIT");
        return report;  // the rest would read damaged pages
    }
    const Wrong w = OnePass(db, fields_column).run(report.files);
    db.exec("COMMIT");
    const std::pair<uint64_t, const char*> kinds[] = {
        {w.orphan_values, "values of files that are gone"},
        {w.nameless, "files without their name"},
        {w.stateless, "files without their importer's identity"},
        {w.keyless, "values without their key"},
        {w.unknown_outcome, "files with an unknown outcome"},
        {w.missing_words, "texts missing from the word index"},
        {w.stray_words, "words of values that are gone"},
        {w.bad_lines, "files whose stored line is damaged"},
    };
    for (const auto& [n, problem] : kinds) {
        if (n != 0) report.problems.push_back(std::to_string(n) + " " + problem);
    }
    return report;
}

}  // namespace metahost::index
