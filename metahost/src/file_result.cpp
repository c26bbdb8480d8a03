/*
 * Turns statuses, host objects and file results into text and JSON, and reads results back from
 * the wire. result_to_wire and result_from_wire mirror each other key by key, so a key added to
 * one is needed in the other. Status names come from a single table used in both directions.
 */
#include "file_result.h"

#include <cstdio>

namespace metahost {

namespace {

// Indexed by the numeric value of Status, so the order must follow the enum's. The names also
// travel over the wire, where the reader looks them up in this same table.
constexpr std::array<const char*, kStatusCount> kNames = {"imported",   "declined", "error",  "unsupported",
                                                          "unreadable", "crashed",  "timeout"};

std::string string_of(const HostObject* s) {
    size_t n = 0;
    const char* bytes = host_string_bytes(s, &n);
    // Built from pointer and length, so a zero byte inside the string does not cut it short.
    return std::string(bytes, n);
}

}  // namespace

const char* status_name(Status status) { return kNames[static_cast<size_t>(status)]; }

// An unknown name gives nullopt, which leaves the fallback to the caller; result_from_wire picks
// Crashed.
std::optional<Status> status_from_name(std::string_view name) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (name == kNames[i]) return static_cast<Status>(i);
    }
    return std::nullopt;
}

// Declined and Unsupported are ordinary answers and do not count; import_command bases its exit
// status on this.
bool is_failure(Status status) {
    return status == Status::Error || status == Status::Unreadable || status == Status::Crashed ||
           status == Status::Timeout;
}

// Recurses into arrays and dictionaries. A null pointer and a kind not handled below both become
// JSON null, so one odd value does not spoil the rest of the tree.
nlohmann::ordered_json host_object_to_json(const HostObject* object) {
    if (object == nullptr) return nullptr;
    switch (host_kind(object)) {
        case HostKindString: return string_of(object);
        case HostKindNumber: return host_number_value(object);
        case HostKindArray: {
            auto out = nlohmann::ordered_json::array();
            for (size_t i = 0; i < host_array_count(object); ++i) out.push_back(host_object_to_json(host_array_at(object, i)));
            return out;
        }
        case HostKindDictionary: {
            auto out = nlohmann::ordered_json::object();
            for (size_t i = 0; i < host_dict_count(object); ++i) {
                out[string_of(host_dict_key_at(object, i))] = host_object_to_json(host_dict_value_at(object, i));
            }
            return out;
        }
        case HostKindUUID: {
            const UUIDBytes id = host_uuid_bytes(object);
            const uint8_t* b = id.bytes;
            // 32 hex digits, 4 hyphens and the terminating zero make 37.
            char text[37];
            std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                          b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                          b[14], b[15]);
            return std::string(text);
        }
        // Only the length is kept, not the contents: five bytes of data become {"bytes": 5}.
        case HostKindData: return nlohmann::ordered_json{{"bytes", host_data_length(object)}};
        default: return nullptr;
    }
}

nlohmann::json result_to_wire(const FileResult& r) {
    nlohmann::json w = {{"path", r.path},
                        {"status", status_name(r.status)},
                        {"error_name", r.error_name},
                        {"error_reason", r.error_reason},
                        {"detail", r.detail},
                        // Nested CBOR keeps the attributes' order and their raw bytes.
                        {"attributes", nlohmann::json::binary(nlohmann::ordered_json::to_cbor(r.attributes))}};
    // An absent value is sent as null rather than left out, because the reader's at() throws on a
    // missing key.
    w["content_type"] = r.content_type ? nlohmann::json(*r.content_type) : nlohmann::json(nullptr);
    w["importer"] = r.importer ? nlohmann::json(*r.importer) : nlohmann::json(nullptr);
    return w;
}

FileResult result_from_wire(const nlohmann::json& w) {
    FileResult r;
    r.path = w.at("path").get<std::string>();
    r.status = status_from_name(w.at("status").get<std::string>()).value_or(Status::Crashed);
    r.error_name = w.at("error_name").get<std::string>();
    r.error_reason = w.at("error_reason").get<std::string>();
    r.detail = w.at("detail").get<std::string>();
    r.attributes = nlohmann::ordered_json::from_cbor(w.at("attributes").get_binary());
    // at() has proved that the key exists, which operator[] on a const object requires.
    if (w.at("content_type").is_string()) r.content_type = w["content_type"].get<std::string>();
    if (w.at("importer").is_string()) r.importer = w["importer"].get<std::string>();
    return r;
}

}  // namespace metahost
