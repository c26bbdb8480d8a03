#include "plugins/import_call.h"

#include "plugins/attribute_walk.h"
#include "plugins/plugin_call.h"

namespace metahost {

namespace {

// The outcome of the call itself: the importer's answer or what it threw,
// and the release scopes it left open.
void take_outcome(const PluginCall& call, Boolean answer, FileResult& result) {
    if (call.scopes_left_open > 0) {
        result.status = Status::Error;
        result.error_name = "ReleaseScopeLeftOpen";
        result.error_reason = (call.thrown ? "the importer raised " + call.thrown->name + " (" + call.thrown->reason +
                                                 ") with "
                                           : std::string("the importer returned with ")) +
                              scopes_left_open_text(call.scopes_left_open);
    } else if (call.thrown) {
        result.status = Status::Error;
        result.error_name = call.thrown->name;
        result.error_reason = call.thrown->reason;
    } else {
        result.status = answer != 0 ? Status::Imported : Status::Declined;
    }
}

}  // namespace

host::Ref call_import(const ImporterModule& module, FileResult& result) {
    result.importer = module.manifest().name;
    host::Ref attributes(host_dict_new());
    host::Ref content_type(host_string_from_path(result.content_type ? result.content_type->c_str() : ""));
    host::Ref path(host_string_from_path(result.path.c_str()));
    host_file_failure_reset();
    // What the call takes and answers, behind one reference, so that the
    // function object fits in std::function's own room (no allocation).
    struct Call {
        const ImporterModule& module;
        HostObject* attributes;
        HostObject* content_type;
        HostObject* path;
        Boolean answer = 0;
    } c{module, attributes.get(), content_type.get(), path.get()};
    // Scoped objects a plug-in makes outside a scope of its own go with the call's.
    const PluginCall call = call_plugin([&c] { c.answer = c.module.import(c.attributes, c.content_type, c.path); });
    take_outcome(call, c.answer, result);
    // The file's size and time as the importer was given its bytes.
    if (int64_t size = 0, mtime_ns = 0; host_file_read_stat(path.get(), &size, &mtime_ns) != 0) {
        result.stat = FileStat{size, mtime_ns};
    }
    // An importer declines, or fails on, a file whose bytes the host could not
    // give it, or answers on a file that shrank while it read it: that file is
    // unreadable, and the host says why.
    const char* unread = host_file_failure(path.get());
    if (unread != nullptr && call.scopes_left_open == 0) {
        result.status = Status::Unreadable;
        result.error_name.clear();
        result.error_reason.clear();
        result.detail = unread;
    }
    return attributes;
}

void run_import(const ImporterModule& module, FileResult& result) {
    const host::Ref attributes = call_import(module, result);
    // A file that ends in an error or unread yields no attributes.
    if (result.status != Status::Imported && result.status != Status::Declined) return;
    set_answer_fault(result, attributes_to_json(attributes.get(), result.attributes));
}

ImporterModule* first_loading(const std::vector<ImporterModule*>& candidates, FileResult& result,
                              const std::function<void(const std::string&, const std::string&)>& load_failed) {
    for (ImporterModule* module : candidates) {
        std::string reason;
        if (module->load(&reason)) return module;
        load_failed(module->manifest().name, reason);
    }
    result.status = Status::Unsupported;
    if (!candidates.empty()) result.detail = "no importer for this type loads";
    return nullptr;
}

void import_with_first_loading(const std::vector<ImporterModule*>& candidates, FileResult& result,
                               const std::function<void(const std::string&, const std::string&)>& load_failed) {
    if (ImporterModule* module = first_loading(candidates, result, load_failed)) run_import(*module, result);
}

}  // namespace metahost
