// Where imports run: in this process, or in isolation worker processes.
#pragma once

#include <cstddef>
#include <vector>

#include "file_result.h"

namespace metahost {

class ImportBackend {
public:
    virtual ~ImportBackend() = default;
    // Imports `result.path` as `result.content_type` with the first of the
    // candidate importers (registry indexes, best first) that loads. `slot`
    // is the calling thread's number, below the thread count the backend
    // was made for.
    virtual void import(size_t slot, const std::vector<size_t>& candidates, FileResult& result) = 0;
    // With no import running: releases the importers and reports their faults.
    virtual void finish() = 0;
};

}  // namespace metahost
