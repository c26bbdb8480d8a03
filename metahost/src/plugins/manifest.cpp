/*
 * Turns a manifest's JSON text into an ImporterManifest, stopping at the first fault and saying
 * what it is. The checks run from the whole to the parts: valid JSON, an object, the text fields,
 * the factory function, the two identifiers and the content types. The module's path is worked out
 * last, without looking at whether the module exists.
 */
#include "plugins/manifest.h"

#include <cstring>
#include <filesystem>

#include "host/host_handles.h"

namespace metahost {

namespace {

// The string field `key`, or false with a reason.
bool string_field(const nlohmann::json& j, const char* key, std::string& out, std::string& reason) {
    auto it = j.find(key);
    if (it == j.end()) {
        reason = std::string("no \"") + key + "\"";
        return false;
    }
    // The type is tested first because get_ref throws on a value that is not a string.
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
        reason = std::string("\"") + key + "\" is not a non-empty string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

}  // namespace

bool parse_uuid(const std::string& text, UUIDBytes& out) {
    // The host's own reading of UUID text, so that manifests and plug-ins agree.
    host::Ref string(host_string_from_utf8(text.c_str()));
    if (!string) return false;
    host::Ref uuid(host_uuid_from_text(string.get()));
    if (!uuid) return false;
    out = host_uuid_bytes(uuid.get());
    return true;
}

bool parse_manifest(const std::string& text, const std::string& manifest_path, ImporterManifest& out,
                    std::string& reason) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        reason = "not valid JSON";
        return false;
    }
    if (!j.is_object()) {
        reason = "not a JSON object";
        return false;
    }
    // Filled apart from `out`, which is assigned only when everything has passed, so a refused
    // manifest leaves it untouched.
    ImporterManifest m;
    m.manifest_path = manifest_path;
    std::string module, importer_type;
    if (!string_field(j, "name", m.name, reason) || !string_field(j, "module", module, reason) ||
        !string_field(j, "factory_id", m.factory_id_text, reason) ||
        !string_field(j, "factory_function", m.factory_function, reason) ||
        !string_field(j, "importer_type", importer_type, reason)) {
        return false;
    }
    // Loading looks up kFactoryFunctionName, not this field, so another name here could not be
    // honoured.
    if (m.factory_function != kFactoryFunctionName) {
        reason = std::string("\"factory_function\" is not ") + kFactoryFunctionName + ", the one factory a host calls";
        return false;
    }
    if (!parse_uuid(m.factory_id_text, m.factory_id)) {
        reason = "\"factory_id\" is not a UUID";
        return false;
    }
    UUIDBytes type{};
    // Compared as bytes, so the letter case of the text does not matter.
    if (!parse_uuid(importer_type, type) || std::memcmp(type.bytes, ImporterTypeID.bytes, 16) != 0) {
        reason = std::string("\"importer_type\" is not the importer type ") + kImporterTypeText;
        return false;
    }
    auto types = j.find("content_types");
    if (types == j.end() || !types->is_array() || types->empty()) {
        reason = "\"content_types\" is not a non-empty array";
        return false;
    }
    for (const auto& t : *types) {
        if (!t.is_string() || t.get_ref<const std::string&>().empty()) {
            reason = "\"content_types\" holds something other than a non-empty string";
            return false;
        }
        m.content_types.push_back(t.get<std::string>());
    }
    // Module "a.so" named by "/p/x.importer.json" becomes "/p/a.so"; an absolute name is kept as
    // it is.
    const std::filesystem::path module_path(module);
    m.module_path = module_path.is_absolute()
                        ? module
                        : (std::filesystem::path(manifest_path).parent_path() / module_path).string();
    out = std::move(m);
    return true;
}

}  // namespace metahost
