// metahost list: the registered importers, and whether each one loads.
#include <cerrno>
#include <cstdlib>

#include "cli/commands.h"
#include "base/diagnostics.h"
#include "plugins/importer_module.h"
#include "output/output.h"
#include "plugins/registry.h"

namespace metahost {

int list_command(const CommonOptions& common, const InstallLayout& layout, FILE* out) {
    Diagnostics diagnostics;
    const Registry registry = discover_for(common, layout, diagnostics);
    bool all_load = true;
    int write_error = 0;  // the first failed write's
    for (const auto& m : registry.importers) {
        ImporterModule module(m);
        std::string reason;
        const bool loads = module.load(&reason);
        const auto fault = module.unload();
        if (!loads || fault) all_load = false;
        if (fault) reason = *fault;
        std::string text;
        if (common.json) {
            nlohmann::ordered_json j = {{"name", m.name}, {"content_types", m.content_types},
                                        {"factory_id", m.factory_id_text}};
            put_text(j, "module", m.module_path);
            put_text(j, "manifest", m.manifest_path);
            j["loads"] = loads && !fault;
            if (reason.empty()) {
                j["reason"] = nullptr;
            } else {
                put_text(j, "reason", reason);
            }
            text = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        } else {
            std::string types;
            for (const auto& t : m.content_types) types += (types.empty() ? "" : ", ") + t;
            text = printable(m.name) + "\n  content types: " + printable(types) + "\n  factory id: " + m.factory_id_text +
                   "\n  module: " + printable(m.module_path) + "\n  loads: " +
                   (loads && !fault ? "yes" : "no (" + printable(reason) + ")") + "\n";
        }
        if (std::fputs(text.c_str(), out) < 0 && write_error == 0) write_error = errno != 0 ? errno : EIO;
    }
    if (!finish_output(out, write_error, "the listing", diagnostics)) return kExitFailure;
    return all_load && !diagnostics.any_plugin_problem() ? kExitOk : kExitFailure;
}

}  // namespace metahost
