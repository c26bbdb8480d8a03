// metahost check: one importer through the conformance checks a host relies
// on, one line each; exit 0 only when every check passes.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "cli/commands.h"
#include "conformance/conformance.h"
#include "base/diagnostics.h"
#include "base/option_values.h"
#include "conformance/sample_checks.h"

namespace fs = std::filesystem;

namespace metahost {

namespace {

bool names_a_manifest(const std::string& target) {
    return target.find('/') != std::string::npos || target.ends_with(".importer.json");
}

// The manifest `target` names: a manifest file, or a registered importer's
// name. Without one, `failure` is the manifest line's reason, or empty when
// there is no such importer at all.
std::optional<ImporterManifest> find_manifest(const CommonOptions& common, const std::string& target,
                                              const InstallLayout& layout, std::string& failure) {
    Registry registry;
    std::string wanted_file;
    if (names_a_manifest(target)) {
        std::error_code ec;
        if (!fs::is_regular_file(target, ec)) return std::nullopt;
        const fs::path dir = fs::path(target).parent_path().empty() ? fs::path(".") : fs::path(target).parent_path();
        registry = discover_importers({dir.string()});
        wanted_file = (dir / fs::path(target).filename()).string();
        for (const auto& m : registry.importers) {
            if (m.manifest_path == wanted_file) return m;
        }
    } else {
        // Problems of other manifests in the search path are not this check's to report.
        const auto dirs = plugin_search_path(common.plugin_dirs, std::getenv("METAHOST_PLUGIN_PATH"), layout);
        registry = discover_importers(dirs);
        if (const ImporterManifest* m = registry.find(target)) return *m;
        wanted_file = "/" + target + ".importer.json";
    }
    for (const auto& p : registry.problems) {
        if (p.where.ends_with(wanted_file)) failure = p.reason;
    }
    if (failure.empty() && names_a_manifest(target)) failure = "another manifest of the same name comes first";
    return std::nullopt;
}

// Prints each line as "pass  CHECK (REMARK)" or "fail  CHECK: WHY" as soon
// as it comes, flushed: a check that is stopped keeps what it printed.
class CheckPrinter {
public:
    explicit CheckPrinter(FILE* out) : out_(out) {}

    void operator()(const CheckLine& l) {
        std::string text = std::string(l.passed ? "pass  " : "fail  ") + l.check;
        if (!l.why.empty()) text += (l.passed ? " (" + l.why + ")" : ": " + l.why);
        std::fprintf(out_, "%s\n", text.c_str());
        if (std::fflush(out_) != 0) write_failed_ = true;
        ++total_;
        if (l.passed) ++passed_;
    }
    // The closing line; false when the output could not be written.
    bool finish() {
        std::fprintf(out_, "%zu of %zu checks passed\n", passed_, total_);
        return std::fflush(out_) == 0 && !write_failed_;
    }
    bool all_passed() const { return passed_ == total_; }

private:
    FILE* out_;
    size_t total_ = 0;
    size_t passed_ = 0;
    bool write_failed_ = false;
};

}  // namespace

int check_command(const CommonOptions& common, const CheckOptions& options, const InstallLayout& layout, FILE* out) {
    std::error_code ec;
    if (options.samples && !fs::is_directory(*options.samples, ec)) {
        Diagnostics().report("--samples " + *options.samples + ": not a directory");
        return kExitUsage;
    }
    std::string failure;
    const std::optional<ImporterManifest> manifest = find_manifest(common, options.target, layout, failure);
    CheckPrinter print(out);
    const CheckSink each = [&print](const CheckLine& l) { print(l); };
    if (!manifest) {
        if (failure.empty()) {
            Diagnostics().report("no importer " + options.target + (names_a_manifest(options.target)
                                                                        ? ": no such manifest file"
                                                                        : " is registered (see metahost list)"));
            return kExitUsage;
        }
        each({"the manifest's fields", false, failure});
    } else {
        // 0 is no deadline; beyond a year is never reached either.
        const double timeout = std::min(options.timeout, kLongestTimeout);
        each(manifest_check(*manifest));
        for (const auto& l : export_checks(*manifest)) each(l);
        lifecycle_checks(*manifest, timeout, each);
        if (options.samples) {
            SampleCheckOptions samples{*options.samples, layout.executable, options.mutation_seconds, timeout};
            sample_checks(*manifest, samples, each);
        }
    }
    if (!print.finish()) return kExitFailure;
    return print.all_passed() ? kExitOk : kExitFailure;
}

}  // namespace metahost
