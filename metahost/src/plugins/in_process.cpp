/*
 * Imports on the calling thread: registry indexes are turned into modules and the file goes to the
 * first one that loads, while load failures and unload faults go to the diagnostics.
 */
#include "plugins/in_process.h"

#include "plugins/import_call.h"

namespace metahost {

InProcessBackend::InProcessBackend(const Registry& registry, Diagnostics& diagnostics) : diagnostics_(diagnostics) {
    // Registry order is kept, so a candidate's registry index is also its index in modules_.
    for (const auto& m : registry.importers) modules_.push_back(std::make_unique<ImporterModule>(m));
}

void InProcessBackend::import(size_t, const std::vector<size_t>& candidates, FileResult& result) {
    // Each thread keeps its list's room from one file to the next.
    thread_local std::vector<ImporterModule*> modules;
    modules.clear();
    for (size_t i : candidates) modules.push_back(modules_.at(i).get());
    import_with_first_loading(modules, result, [this](const std::string& name, const std::string& reason) {
        diagnostics_.plugin_failed(name, reason);
    });
}

void InProcessBackend::finish() {
    for (auto& m : modules_) {
        if (auto fault = m->unload()) diagnostics_.plugin_fault(m->manifest().name, *fault);
    }
}

}  // namespace metahost
