// Imports in this process: one instance per importer, created once under a
// lock on first use, whose ImportFile slot the threads call concurrently. No
// thread changes an instance's count while others import: the references are
// taken before the first import and released after the last.
#pragma once

#include <memory>

#include "plugins/backend.h"
#include "base/diagnostics.h"
#include "plugins/importer_module.h"
#include "plugins/registry.h"

namespace metahost {

class InProcessBackend final : public ImportBackend {
public:
    InProcessBackend(const Registry& registry, Diagnostics& diagnostics);
    void import(size_t slot, const std::vector<size_t>& candidates, FileResult& result) override;
    void finish() override;
    bool imports_here() const override { return true; }

private:
    Diagnostics& diagnostics_;
    std::vector<std::unique_ptr<ImporterModule>> modules_;  // one per registered importer
};

}  // namespace metahost
