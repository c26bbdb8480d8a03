/*
 * Finds an importer that loads, calls it on one file and records the outcome in the FileResult,
 * which is both input and output. import_with_first_loading passes the module from first_loading
 * to run_import, which calls the plug-in through call_import and then converts the attributes.
 * Exceptions from the plug-in call end here as an Error status.
 */
#include "import_call.h"

#include <exception>

#include "attribute_walk.h"
#include "host/host_error.h"

namespace metahost {

// Returns the dictionary even when the call threw, so attributes set before the error are kept.
// The importer's name is recorded first, so a failed call still says whose it was.
host::Ref call_import(const ImporterModule& module, FileResult& result) {
    result.importer = module.manifest().name;
    host::Ref attributes(host_dict_new());
    host::Ref content_type(host_string_from_path(result.content_type.value_or("").c_str()));
    host::Ref path(host_string_from_path(result.path.c_str()));
    try {
        // Scoped objects a plug-in makes outside a scope of its own go with this one.
        host::ReleaseScope scope;
        const Boolean answer = module.import(attributes.get(), content_type.get(), path.get());
        // Any nonzero answer counts as imported, not just 1.
        result.status = answer != 0 ? Status::Imported : Status::Declined;
    } catch (const host::HostError& e) {
        result.status = Status::Error;
        result.error_name = e.name();
        result.error_reason = e.reason();
    } catch (const std::exception& e) {
        result.status = Status::Error;
        result.error_name = "std::exception";
        result.error_reason = e.what();
    } catch (...) {
        result.status = Status::Error;
        result.error_name = "unknown";
        result.error_reason = "an exception of unknown type left the import call";
    }
    return attributes;
}

void run_import(const ImporterModule& module, FileResult& result) {
    const host::Ref attributes = call_import(module, result);
    set_answer_fault(result, attributes_to_json(attributes.get(), result.attributes));
}

// Candidate order decides: the search stops at the first module that loads, so load_failed hears
// only of those tried before it.
ImporterModule* first_loading(const std::vector<ImporterModule*>& candidates, FileResult& result,
                              const std::function<void(const std::string&, const std::string&)>& load_failed) {
    for (ImporterModule* module : candidates) {
        std::string reason;
        if (module->load(&reason)) return module;
        load_failed(module->manifest().name, reason);
    }
    result.status = Status::Unsupported;
    // The detail is set only when there were candidates, which tells "none loads" from "none
    // serves this type".
    if (!candidates.empty()) result.detail = "no importer for this type loads";
    return nullptr;
}

void import_with_first_loading(const std::vector<ImporterModule*>& candidates, FileResult& result,
                               const std::function<void(const std::string&, const std::string&)>& load_failed) {
    // With no module, first_loading has already set the status to Unsupported.
    if (ImporterModule* module = first_loading(candidates, result, load_failed)) run_import(*module, result);
}

}  // namespace metahost
