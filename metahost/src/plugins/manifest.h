// An importer's registration manifest (NAME.importer.json): what the host
// knows about a plug-in before loading any of its code.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/importer_interface.h"

namespace metahost {

struct ImporterManifest {
    std::string name;
    std::string manifest_path;
    std::string module_path;  // the module named by the manifest, beside it unless absolute
    std::string factory_function;
    std::string factory_id_text;
    UUIDBytes factory_id{};
    std::vector<std::string> content_types;
};

// Reads a manifest's text. On a malformed manifest returns false and says
// why in `reason`. `manifest_path` locates a relative module name.
bool parse_manifest(const std::string& text, const std::string& manifest_path, ImporterManifest& out,
                    std::string& reason);

// Parses 8-4-4-4-12 hexadecimal UUID text (either letter case).
bool parse_uuid(const std::string& text, UUIDBytes& out);

}  // namespace metahost
