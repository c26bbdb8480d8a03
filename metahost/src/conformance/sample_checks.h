// The checks of `metahost check --samples`: every sample imported twice in an
// isolation worker, leaving no live host object and no open release scope,
// then a short run over mutated copies of the samples with no crash or hang.
#pragma once

#include <string>
#include <vector>

#include "conformance/conformance.h"
#include "plugins/manifest.h"

namespace metahost {

struct SampleCheckOptions {
    std::string samples_dir;
    std::string executable;      // the metahost program the workers run
    double mutation_seconds = 3;  // the mutation run's time bound
    double timeout = 10;         // per import; 0: no deadline
};

// Each of the two checks' lines to `each` as soon as it is known.
void sample_checks(const ImporterManifest& manifest, const SampleCheckOptions& options, const CheckSink& each);

}  // namespace metahost
