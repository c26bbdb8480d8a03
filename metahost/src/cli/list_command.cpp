// metahost list: the registered importers, and whether each one loads.
#include "cli/command_context.h"
#include "cli/command_output.h"
#include "cli/command_table.h"
#include "cli/shared_options.h"
#include "base/diagnostics.h"
#include "plugins/importer_module.h"
#include "output/output.h"
#include "plugins/registry.h"

namespace metahost {

namespace {

// Tries each importer in the registry by loading and unloading its module, and prints the outcome
// as a readable block or a JSON line. A module that fails does not stop the listing; it only
// changes the exit status. The options struct is empty because the command's settings live in the
// common options.
struct ListOptions {};

// Extra words are accepted by the parser here and stay in the command's remaining list, from which
// the main program builds its usage error.
void add_list_options(CLI::App& command, ListOptions&, CommandLine& line) {
    add_plugins_option(command, line.common);
    add_json_flag(command, line.common.json, "One JSON object per importer and line");
    command.allow_extras();  // to name what it does not take
}

int list_command(CommandContext& context, const ListOptions&) {
    const CommonOptions& common = context.common();
    Diagnostics& diagnostics = context.diagnostics();
    const Registry& registry = context.registry();
    CommandOutput out(context.out(), "the listing", diagnostics);
    bool all_load = true;
    for (const auto& m : registry.importers) {
        ImporterModule module(m);
        std::string reason;
        const bool loads = module.load(&reason);
        // Unloading is part of the test: a module that loads but faults here is listed as not
        // loading, and the fault replaces any reason that load gave.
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
            // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler
            // would throw and end the listing.
            text = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        } else {
            std::string types;
            for (const auto& t : m.content_types) types += (types.empty() ? "" : ", ") + t;
            text = printable(m.name) + "\n  content types: " + printable(types) + "\n  factory id: " + m.factory_id_text +
                   "\n  module: " + printable(m.module_path) + "\n  loads: " +
                   (loads && !fault ? "yes" : "no (" + printable(reason) + ")") + "\n";
        }
        out.write(text);
    }
    if (!out.finish()) return kExitFailure;
    // Problems recorded in the diagnostics count too, so the status can be failure although every
    // listed importer loads. An empty registry alone is no failure.
    return all_load && !diagnostics.any_plugin_problem() ? kExitOk : kExitFailure;
}

}  // namespace

CommandRow list_row() {
    return command_row("list", "Show the registered importers and whether each one loads",
                       add_list_options, list_command);
}

}  // namespace metahost
