#include "store_sqlite/sqlite_check.h"

#include <string>

#include "index/stored_line.h"

namespace metahost::index {

CheckReport check_sqlite_index(Connection& db, const char* fields_column) {
    CheckReport report;
    {
        Statement s(db, "PRAGMA integrity_check");
        while (s.step()) {
            const std::string line(s.column_bytes(0));
            if (line != "ok") report.problems.push_back("database: " + line);
        }
    }
    if (!report.problems.empty()) return report;  // the rest would read damaged pages
    struct Rule {
        const char* sql;
        const char* problem;
    };
    static constexpr Rule kRules[] = {
        {"SELECT count(*) FROM attrs WHERE file NOT IN (SELECT id FROM files)", "values of files that are gone"},
        {"SELECT count(*) FROM files WHERE id NOT IN (SELECT file FROM attrs WHERE seq = 0)", "files without their name"},
        {"SELECT count(*) FROM files WHERE importer_state NOT IN (SELECT id FROM importer_states)",
         "files without their importer's identity"},
        {"SELECT count(*) FROM attrs WHERE key <> 0 AND key NOT IN (SELECT id FROM keys)", "values without their key"},
        {"SELECT count(*) FROM files WHERE status < 0 OR status >= 7", "files with an unknown outcome"},
        {"SELECT count(*) FROM attrs WHERE text IS NOT NULL AND ((file << 20) | seq) NOT IN (SELECT rowid FROM words)",
         "texts missing from the word index"},
        {"SELECT count(*) FROM words WHERE rowid NOT IN (SELECT (file << 20) | seq FROM attrs WHERE text IS NOT NULL)",
         "words of values that are gone"},
    };
    for (const Rule& rule : kRules) {
        Statement s(db, rule.sql);
        const int64_t n = s.step() ? s.column_int(0) : 0;
        if (n != 0) report.problems.push_back(std::to_string(n) + " " + rule.problem);
    }
    Statement files(db, (std::string("SELECT key, ") + fields_column + " FROM files f ORDER BY key").c_str());
    uint64_t bad_lines = 0;
    while (files.step()) {
        ++report.files;
        if (!sound_fields(files.column_bytes(1))) ++bad_lines;
    }
    if (bad_lines != 0) report.problems.push_back(std::to_string(bad_lines) + " files whose stored line is damaged");
    return report;
}

}  // namespace metahost::index
