/*
 * Result lines are stored without their path, which is put back when they are read. fields_of_line
 * cuts the path keys off by scanning the text, so the remaining bytes stay as written, and
 * append_stored_line joins them to a path again. A line that does not fit this form is kept whole
 * and passed through unchanged. Only result_from_fields and sound_fields parse the JSON.
 */
#include "index/stored_line.h"

#include "output/output.h"

namespace metahost::index {

namespace {

// This prefix alone tells stored fields from a whole line, so "size" must stay the first key,
// without blanks; otherwise append_stored_line would emit fields with no path.
constexpr std::string_view kFieldsStart = "{\"size\":";

// Fields as this version stores them; anything else is a line kept whole.
bool are_fields(std::string_view stored) { return stored.starts_with(kFieldsStart); }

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
        // Skips the escaped byte, so that \" does not end the string.
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string::npos;
}

// Where the line's keys after its path keys begin (at the ',' or '}' that
// follows them); npos when the line does not start as a result line does.
size_t after_path_keys(const std::string& line) {
    constexpr std::string_view kPath = "{\"path\":";
    constexpr std::string_view kBytes = ",\"path_bytes\":";
    if (line.compare(0, kPath.size(), kPath) != 0) return std::string::npos;
    size_t at = string_end(line, kPath.size());
    // "path_bytes" is optional; without it `at` stays just after the path's value.
    if (at != std::string::npos && line.compare(at, kBytes.size(), kBytes) == 0) {
        at = string_end(line, at + kBytes.size());
    }
    return at;
}

// With exceptions off, bad JSON gives a discarded value, which is no object; callers test
// is_object first.
nlohmann::ordered_json parsed(std::string_view fields) { return nlohmann::ordered_json::parse(fields, nullptr, false); }

}  // namespace

std::string stored_fields(const FileResult& result, const FileStat& stat) { return json_line_fields(result, stat); }

void append_stored_line(const std::string& path, std::string_view fields, std::string& out,
                        const std::string& source) {
    // A whole line carries its own path, so `path` and `source` are not used for it.
    if (!are_fields(fields)) {
        out += fields;
        return;
    }
    append_path_keys(path, out);
    if (!source.empty()) append_text_key("source", source, out);
    out += ',';
    // Drops the fields' own '{', since the path keys have already opened the object.
    out += fields.substr(1);
}

std::string stored_line(const std::string& path, std::string_view fields) {
    std::string out;
    append_stored_line(path, fields, out);
    return out;
}

std::string fields_of_line(const std::string& line, const FileStat& stat) {
    const size_t at = after_path_keys(line);
    if (at == std::string::npos) return line;
    std::string fields = "{";
    constexpr std::string_view kSize = ",\"size\":";
    if (line.compare(at, kSize.size(), kSize) == 0) {
        // Starts after the comma: {"path":"a","size":3} becomes {"size":3}.
        fields.append(line, at + 1, std::string::npos);
    } else {
        append_file_stat(stat, fields);
        fields.erase(1, 1);  // the comma before "size"
        // Starts at the ',' or '}' itself, which either separates the next key from the stat or
        // closes the object.
        fields.append(line, at, std::string::npos);
    }
    return fields;
}

FileResult result_from_fields(const std::string& path, std::string_view fields) {
    FileResult r;
    r.path = path;
    const auto j = parsed(fields);
    if (!j.is_object()) {
        r.status = Status::Error;
        r.detail = "the stored line is damaged";
        return r;
    }
    r.content_type = text_or_null(j, "content_type");
    r.importer = text_or_null(j, "importer");
    // A missing or unknown status reads as Error, so the result never passes for a good one.
    r.status = status_from_name(text_or_null(j, "status").value_or("")).value_or(Status::Error);
    if (const auto e = j.find("error"); e != j.end() && e->is_object()) {
        r.error_name = text_or_null(*e, "name").value_or("");
        r.error_reason = text_or_null(*e, "reason").value_or("");
    }
    r.detail = text_or_null(j, "detail").value_or("");
    if (const auto a = j.find("attributes"); a != j.end() && a->is_object()) r.attributes = *a;
    return r;
}

bool sound_fields(std::string_view fields) {
    const auto j = parsed(fields);
    // Fields may lack a path, as the caller supplies it; a whole line must bring its own.
    return j.is_object() && j.contains("status") && (are_fields(fields) || j.contains("path"));
}

}  // namespace metahost::index
