// One ImportFile call, the same in-process and in an isolation worker: a
// fresh attribute dictionary, the content type and path as host strings, and
// a raised error caught at the call.
#pragma once

#include <string>

#include "file_result.h"
#include "importer_module.h"

namespace metahost {

// Runs the loaded importer on `result.path` with `result.content_type` and
// fills in the status, the error and the attributes.
void run_import(const ImporterModule& module, FileResult& result);

}  // namespace metahost

#include <functional>
#include <vector>

namespace metahost {

// Tries the candidate importers in order and imports with the first that
// loads; `load_failed(name, reason)` hears of each one that does not. With
// none loading, the file is unsupported.
void import_with_first_loading(const std::vector<ImporterModule*>& candidates, FileResult& result,
                               const std::function<void(const std::string&, const std::string&)>& load_failed);

}  // namespace metahost
