#include "output.h"

#include <glib.h>

namespace metahost {

using ordered_json = nlohmann::ordered_json;

std::string json_text(const ordered_json& j) {
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool is_utf8(const std::string& bytes) {
    return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != FALSE;
}

std::string json_line(const FileResult& r) { return json_text(result_json(r)); }

ordered_json result_json(const FileResult& r) {
    ordered_json j;
    j["path"] = r.path;
    if (!is_utf8(r.path)) j["path_bytes"] = hex(r.path);
    j["content_type"] = r.content_type ? ordered_json(*r.content_type) : ordered_json(nullptr);
    j["importer"] = r.importer ? ordered_json(*r.importer) : ordered_json(nullptr);
    j["status"] = status_name(r.status);
    j["error"] = r.status == Status::Error ? ordered_json{{"name", r.error_name}, {"reason", r.error_reason}}
                                           : ordered_json(nullptr);
    if (!r.detail.empty()) j["detail"] = r.detail;
    j["attributes"] = r.attributes;
    return j;
}

std::string printable(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const char* valid_end = nullptr;
        g_utf8_validate(p, end - p, &valid_end);
        for (; p < valid_end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += *p;
            }
        }
        if (p < end) {  // one invalid byte
            const auto c = static_cast<unsigned char>(*p++);
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string text_block(const FileResult& r) {
    std::string out = printable(r.path) + "\n";
    out += "  content type: " + (r.content_type ? printable(*r.content_type) : "-") + "\n";
    out += "  importer: " + (r.importer ? printable(*r.importer) : "-") + "\n";
    out += std::string("  status: ") + status_name(r.status);
    if (r.status == Status::Error) {
        out += " (" + printable(r.error_name) + ": " + printable(r.error_reason) + ")";
    } else if (!r.detail.empty()) {
        out += " (" + printable(r.detail) + ")";
    }
    out += "\n";
    for (const auto& [key, value] : r.attributes.items()) {
        out += "  " + printable(key) + ": " + printable(json_text(value)) + "\n";
    }
    return out;
}

}  // namespace metahost
