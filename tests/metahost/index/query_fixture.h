// The small index that the query tests search, and the file outcome they
// are made of: images, session notes and files no importer took, with a
// name that is SQL of its own.
#pragma once

#include <string>
#include <vector>

#include "index/index_store.h"

namespace metahost::index::fixtures {

using ordered_json = nlohmann::ordered_json;

constexpr int64_t kMarch1Noon = 1'709'294'400;  // 2024-03-01T12:00:00Z

inline Outcome file(const std::string& path, Status status, const char* type, const char* importer, ordered_json attributes,
         int64_t size, int64_t mtime) {
    Outcome o;
    o.result.path = path;
    o.result.status = status;
    if (type != nullptr) o.result.content_type = type;
    if (importer != nullptr) o.result.importer = importer;
    o.result.attributes = attributes;
    o.stamp = {size, mtime * 1'000'000'000, mtime * 1'000'000'000, 1, 1};
    o.importer_id = "id";
    return o;
}

// The files under /d that the queries run on.
inline std::vector<Outcome> query_fixture() {
    const char* ilbm = "image/x-ilbm";
    const char* notes = "text/x-debug-session-notes";
    return {
        file("/d/a.iff", Status::Imported, ilbm, "ilbm_extractor", {{"pixel_width", 64}, {"pixel_height", 48}}, 100,
             kMarch1Noon),
        file("/d/b.iff", Status::Imported, ilbm, "ilbm_extractor", {{"pixel_width", 320}, {"pixel_height", 200}},
             5000, kMarch1Noon + 86'400),
        file("/d/bad.iff", Status::Crashed, ilbm, "ilbm_extractor", ordered_json::object(), 10, kMarch1Noon - 1),
        file("/d/notes/crash.dbgnotes", Status::Imported, notes, "session_extractor",
             {{"com_zorvo_dbgSessionName", "parser crash on empty input"},
              {"com_zorvo_dbgBrelkNumber", "1042"},
              {"keywords", {"parser, crash", "\xC3\x9Cn\xC3\xAF" "code"}}},
             300, 0),
        file("/d/notes/slow.dbgnotes", Status::Imported, notes, "session_extractor",
             {{"com_zorvo_dbgSessionName", "slow start-up"}, {"com_zorvo_dbgBrelkNumber", "7"}, {"keywords", {"slow"}}},
             200, 0),
        file("/d/notes.txt", Status::Unsupported, "text/plain", nullptr, ordered_json::object(), 50, 0),
        file("/d/x\"; DROP TABLE files; --", Status::Unsupported, "text/plain", nullptr, ordered_json::object(), 1, 0),
    };
}

}  // namespace metahost::index::fixtures
