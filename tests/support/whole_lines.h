// Makes an index of this version into one of version 5, which kept each
// file's whole import --json line: the lines are given as `search --json`
// writes them (one a file, path keys first), and each replaces the row of
// the file at its path.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <sstream>
#include <string>

#include "index/path_key.h"

namespace testsupport {

inline std::string unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

inline void store_whole_lines(const std::string& file, const std::string& lines) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE files RENAME COLUMN fields TO json; DROP INDEX files_by_status", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_stmt* update = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE files SET json = ?1 WHERE key = ?2", -1, &update, nullptr), SQLITE_OK);
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line);
        const std::string path = j.contains("path_bytes") ? unhex(j["path_bytes"]) : j["path"].get<std::string>();
        const std::string key = metahost::index::walk_key(path);
        sqlite3_bind_text(update, 1, line.data(), static_cast<int>(line.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(update, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE) << sqlite3_errmsg(db);
        EXPECT_EQ(sqlite3_changes(db), 1) << "no file stored at " << path;
        sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 5", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

}  // namespace testsupport
