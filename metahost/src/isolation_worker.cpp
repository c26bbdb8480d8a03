/*
 * Answers requests from the channel one at a time, starting with a ready frame. Each request names
 * a file, its content type and its candidate importers, and the answer carries the import's result
 * and the load failures reported along the way. Module objects are kept by name between requests,
 * so a later request reuses them. The loop ends on a quit request, or when a frame cannot be read
 * or sent.
 */
#include "isolation_worker.h"

#include <cstdio>
#include <map>
#include <memory>

#include "file_result.h"
#include "frames.h"
#include "host/host_services.h"
#include "import_call.h"
#include "importer_module.h"

namespace metahost {

int run_isolation_worker(int channel, bool quiet) {
    if (quiet) host_set_diagnostics_discarded(1);
    std::map<std::string, std::unique_ptr<ImporterModule>> modules;  // by importer name
    if (!send_frame(channel, {{"ready", true}})) return 0;
    nlohmann::json request;
    while (receive_frame(channel, request) == FrameRead::Ok) {
        if (request.contains("quit")) {
            auto faults = nlohmann::json::array();
            for (auto& [name, module] : modules) {
                // Only modules whose unload gives a fault are listed, so the array is empty when
                // none does.
                if (auto fault = module->unload()) faults.push_back({{"name", name}, {"fault", *fault}});
            }
            send_frame(channel, {{"faults", faults}});
            return 0;
        }
        FileResult result;
        result.path = request.at("path").get<std::string>();
        result.content_type = request.at("content_type").get<std::string>();
        std::vector<ImporterModule*> candidates;
        for (const auto& wire : request.at("candidates")) {
            // A manifest counts only when its name is first seen; later ones with that name get
            // the module already made.
            auto& module = modules[wire.at("name").get<std::string>()];
            if (!module) module = std::make_unique<ImporterModule>(manifest_from_wire(wire));
            candidates.push_back(module.get());
        }
        auto failures = nlohmann::json::array();
        // A measured request (metahost check) also answers what the import
        // left behind: live host objects and open release scopes. Loading
        // comes first, so the instance it makes is not counted.
        const bool measure = request.value("measure", false);
        if (measure) {
            for (ImporterModule* module : candidates) module->load();
        }
        const int64_t live_before = host_live_total();
        const size_t scopes_before = host_release_scope_depth();
        import_with_first_loading(candidates, result, [&](const std::string& name, const std::string& reason) {
            failures.push_back({{"name", name}, {"reason", reason}});
        });
        std::fflush(stdout);  // what the plug-in printed goes out before the answer
        nlohmann::json answer = {{"result", result_to_wire(result)}, {"load_failures", failures}};
        if (measure) {
            answer["live_change"] = host_live_total() - live_before;
            // Depths are unsigned, so each is made signed before subtracting: going from 2 to 1
            // gives -1, not a huge number.
            answer["scopes_left"] = static_cast<int64_t>(host_release_scope_depth()) - static_cast<int64_t>(scopes_before);
        }
        if (!send_frame(channel, answer)) break;
    }
    return 0;
}

}  // namespace metahost
