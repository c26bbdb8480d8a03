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

void put_text(ordered_json& object, const std::string& key, const std::string& bytes) {
    object[key] = bytes;
    if (!is_utf8(bytes)) object[key + "_bytes"] = hex(bytes);
}

namespace {

// Whether a key or text inside `value` is not UTF-8.
bool has_invalid_text(const ordered_json& value) {
    if (value.is_string()) return !is_utf8(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [key, inner] : value.items()) {
            if (!is_utf8(key) || has_invalid_text(inner)) return true;
        }
    }
    if (value.is_array()) {
        for (const auto& inner : value) {
            if (has_invalid_text(inner)) return true;
        }
    }
    return false;
}

// `value` with every text, keys included, as its bytes in hexadecimal.
ordered_json as_bytes(const ordered_json& value) {
    if (value.is_string()) return hex(value.get_ref<const std::string&>());
    if (value.is_object()) {
        ordered_json out = ordered_json::object();
        for (const auto& [key, inner] : value.items()) out[hex(key)] = as_bytes(inner);
        return out;
    }
    if (value.is_array()) {
        ordered_json out = ordered_json::array();
        for (const auto& inner : value) out.push_back(as_bytes(inner));
        return out;
    }
    return value;
}

}  // namespace

std::string json_line(const FileResult& r) { return json_text(result_json(r)); }

ordered_json result_json(const FileResult& r) {
    ordered_json j;
    put_text(j, "path", r.path);
    j["content_type"] = r.content_type ? ordered_json(*r.content_type) : ordered_json(nullptr);
    j["importer"] = r.importer ? ordered_json(*r.importer) : ordered_json(nullptr);
    j["status"] = status_name(r.status);
    if (r.status == Status::Error) {
        ordered_json error = ordered_json::object();
        put_text(error, "name", r.error_name);
        put_text(error, "reason", r.error_reason);
        j["error"] = error;
    } else {
        j["error"] = nullptr;
    }
    if (!r.detail.empty()) put_text(j, "detail", r.detail);
    // Attributes whose keys are UTF-8, readable; those with a key or text
    // that is not, exactly in "attributes_bytes" (keyed by the key's bytes),
    // so that no two keys become one and no byte is lost.
    ordered_json readable = ordered_json::object();
    ordered_json exact = ordered_json::object();
    for (const auto& [key, value] : r.attributes.items()) {
        if (is_utf8(key)) readable[key] = value;
        if (!is_utf8(key) || has_invalid_text(value)) exact[hex(key)] = as_bytes(value);
    }
    j["attributes"] = std::move(readable);
    if (!exact.empty()) j["attributes_bytes"] = std::move(exact);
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
