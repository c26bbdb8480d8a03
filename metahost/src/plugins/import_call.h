// One ImportFile call, the same in-process and in an isolation worker: a
// fresh attribute dictionary, the content type and path as host strings, and
// a raised error caught at the call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugins/file_result.h"
#include "host/host_handles.h"
#include "plugins/importer_module.h"

namespace metahost {

// Runs the loaded importer on `result.path` with `result.content_type`, fills
// in the importer, the status and the error, and answers the attribute
// dictionary the importer filled.
host::Ref call_import(const ImporterModule& module, FileResult& result);

// call_import, then the attributes as JSON (an answer beyond its bounds is
// the file's error).
void run_import(const ImporterModule& module, FileResult& result);

// The first of the candidate importers, in order, that loads;
// `load_failed(name, reason)` hears of each one that does not. With none
// loading, the file is unsupported and the answer null.
ImporterModule* first_loading(const std::vector<ImporterModule*>& candidates, FileResult& result,
                              const std::function<void(const std::string&, const std::string&)>& load_failed);

// first_loading, then run_import with it.
void import_with_first_loading(const std::vector<ImporterModule*>& candidates, FileResult& result,
                               const std::function<void(const std::string&, const std::string&)>& load_failed);

}  // namespace metahost
