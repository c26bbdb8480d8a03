#include "index/stored_line.h"

namespace metahost::index {

namespace {

std::optional<std::string> text_or_null(const nlohmann::ordered_json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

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
