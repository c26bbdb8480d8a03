// The checks of what a host reads before it runs any of a module's code: the
// manifest's fields and the module's dynamic symbols.
#include <algorithm>
#include <filesystem>
#include <iterator>

#include "conformance/conformance.h"
#include "conformance/module_exports.h"

namespace metahost {

namespace {

// The names an importer must export. export_checks uses the list three times: to find missing
// names, to tell additional ones apart, and to ask whether each is protected.
const char* const kFrameNames[] = {
    "MetadataImporterPluginFactory", "AllocMetadataImporterPluginType", "DeallocMetadataImporterPluginType",
    "MetadataImporterQueryInterface", "MetadataImporterPluginAddRef",  "MetadataImporterPluginRelease",
    "GetMetadataForFile"};

}  // namespace

// Reports the first rule that is broken, in the order tested. An importer named "pdf" must come
// from "pdf.importer.json"; the rule is skipped when the manifest has no path. Passing `ec` makes
// a missing module a plain false instead of an exception.
CheckLine manifest_check(const ImporterManifest& m) {
    CheckLine line{"the manifest's fields", false, ""};
    namespace fs = std::filesystem;
    const std::string file = fs::path(m.manifest_path).filename().string();
    std::error_code ec;
    if (m.factory_function != kFactoryFunctionName) {
        line.why = "\"factory_function\" is " + m.factory_function + ", not " + kFactoryFunctionName;
    } else if (!m.manifest_path.empty() && file != m.name + ".importer.json") {
        line.why = "the manifest " + file + " names the importer " + m.name + "; its file must be " + m.name +
                   ".importer.json";
    } else if (!fs::is_regular_file(m.module_path, ec)) {
        line.why = "the module " + m.module_path + " is not a regular file";
    } else {
        line.passed = true;
    }
    return line;
}

// Answers with two lines in any case: a module that cannot be read fails both for the same reason.
std::vector<CheckLine> export_checks(const ImporterManifest& m) {
    CheckLine names{"the module exports the importer's names", false, ""};
    CheckLine bound{"the module binds its own references to them", false, ""};
    ModuleExports exports;
    std::string reason;
    if (!read_module_exports(m.module_path, exports, reason)) {
        names.why = bound.why = reason;
        return {names, bound};
    }
    std::string missing, mangled, extra;
    size_t mangled_count = 0;
    for (const char* name : kFrameNames) {
        if (exports.names.count(name) == 0) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    for (const std::string& name : exports.names) {
        if (std::find(std::begin(kFrameNames), std::end(kFrameNames), name) != std::end(kFrameNames)) continue;
        // C++ names are counted and one is kept as an example, because a module built with default
        // visibility may export very many.
        if (name.starts_with("_Z")) {
            if (mangled_count++ == 0) mangled = name;
        } else {
            extra += (extra.empty() ? "" : ", ") + name;
        }
    }
    // Missing names outweigh C++ ones in the message. Other additional names do not fail the check
    // and are just mentioned on the passed line.
    if (!missing.empty()) {
        names.why = "does not export " + missing;
    } else if (mangled_count > 0) {
        names.why = "exports " + std::to_string(mangled_count) + " C++ names (" + mangled +
                    " ...): build with hidden visibility and export only the importer's names";
    } else {
        names.passed = true;
        if (!extra.empty()) names.why = "also exports " + extra;
    }
    // Either the whole module is linked symbolically or every listed name is protected; six of the
    // seven are not enough. A name that is not exported is not protected either, so it fails this
    // too unless the module is symbolic.
    bool all_protected = true;
    for (const char* name : kFrameNames) all_protected = all_protected && exports.protected_names.count(name) > 0;
    bound.passed = exports.symbolic || all_protected;
    if (!bound.passed) {
        bound.why = "a module loaded with RTLD_GLOBAL before it would take over its calls: link with -Bsymbolic or "
                    "give the names protected visibility";
    }
    return {names, bound};
}

}  // namespace metahost
