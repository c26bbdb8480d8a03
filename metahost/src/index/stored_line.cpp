#include "index/stored_line.h"

#include <string_view>

#include "output.h"

namespace metahost::index {

namespace {

std::optional<std::string> text_or_null(const nlohmann::ordered_json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Where the JSON string that opens at `at` ends (just after its closing
// quote); npos when there is none.
size_t string_end(const std::string& text, size_t at) {
    if (at >= text.size() || text[at] != '"') return std::string::npos;
    for (size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string::npos;
}

}  // namespace

size_t after_path_keys(const std::string& line) {
    constexpr std::string_view kPath = "{\"path\":";
    constexpr std::string_view kBytes = ",\"path_bytes\":";
    if (line.compare(0, kPath.size(), kPath) != 0) return std::string::npos;
    size_t at = string_end(line, kPath.size());
    if (at != std::string::npos && line.compare(at, kBytes.size(), kBytes) == 0) {
        at = string_end(line, at + kBytes.size());
    }
    return at;
}

std::string line_with_stat(std::string line, const FileStat& stat) {
    constexpr std::string_view kSize = ",\"size\":";
    const size_t at = after_path_keys(line);
    if (at == std::string::npos || line.compare(at, kSize.size(), kSize) == 0) return line;
    std::string keys;
    append_file_stat(stat, keys);
    line.insert(at, keys);
    return line;
}

FileResult result_from_line(const std::string& path, const std::string& line) {
    FileResult r;
    r.path = path;
    const auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!j.is_object()) {
        r.status = Status::Error;
        r.detail = "the stored line is damaged";
        return r;
    }
    r.content_type = text_or_null(j, "content_type");
    r.importer = text_or_null(j, "importer");
    r.status = status_from_name(text_or_null(j, "status").value_or("")).value_or(Status::Error);
    if (const auto e = j.find("error"); e != j.end() && e->is_object()) {
        r.error_name = text_or_null(*e, "name").value_or("");
        r.error_reason = text_or_null(*e, "reason").value_or("");
    }
    r.detail = text_or_null(j, "detail").value_or("");
    if (const auto a = j.find("attributes"); a != j.end() && a->is_object()) r.attributes = *a;
    return r;
}

}  // namespace metahost::index
