// metahost check: one importer through the conformance checks a host relies
// on, one line each; exit 0 only when every check passes.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "cli/command_context.h"
#include "cli/command_output.h"
#include "cli/command_table.h"
#include "cli/shared_options.h"
#include "conformance/conformance.h"
#include "base/diagnostics.h"
#include "base/option_values.h"
#include "conformance/sample_checks.h"

namespace fs = std::filesystem;

namespace metahost {

namespace {

struct CheckOptions {
    std::string target;                  // an importer's name or a manifest file
    std::optional<std::string> samples;  // --samples DIR
    double mutation_seconds = 3;
    double timeout = 10;  // seconds a check or a sample's import may take; 0: no deadline
};

bool names_a_manifest(const std::string& target) {
    return target.find('/') != std::string::npos || target.ends_with(".importer.json");
}

// The manifest `target` names: a manifest file, or a registered importer's
// name. Without one, `failure` is the manifest line's reason, or empty when
// there is no such importer at all.
std::optional<ImporterManifest> find_manifest(const CommandContext& context, const std::string& target,
                                              std::string& failure) {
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
        registry = discover_importers(context.plugin_dirs());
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
    CheckPrinter(FILE* out, Diagnostics& diagnostics) : out_(out, "the checks", diagnostics) {}

    void operator()(const CheckLine& l) {
        std::string text = std::string(l.passed ? "pass  " : "fail  ") + l.check;
        if (!l.why.empty()) text += (l.passed ? " (" + l.why + ")" : ": " + l.why);
        out_.write(text + "\n");
        out_.flush();
        ++total_;
        if (l.passed) ++passed_;
    }
    // The closing line; false, said, when the output could not be written.
    bool finish() {
        out_.write(std::to_string(passed_) + " of " + std::to_string(total_) + " checks passed\n");
        return out_.finish();
    }
    bool all_passed() const { return passed_ == total_; }

private:
    CommandOutput out_;
    size_t total_ = 0;
    size_t passed_ = 0;
};

std::string mutation_problem(const std::string& text) {
    std::string why;
    return seconds_value(text, 3600, why) ? std::string() : why;
}

constexpr char kCheckFooter[] =
    "\nEach check is one line, pass or fail with the reason. Exit status: 0 when every check passes, 1 when one "
    "fails, 2 for bad usage.";

void add_check_options(CLI::App& command, CheckOptions& options, CommandLine& line) {
    command.add_option("importer", options.target, "A registered importer's name, or its manifest file")
        ->required()
        ->type_name("NAME|MANIFEST");
    command
        .add_option("--samples", options.samples,
                    "Also import every file under DIR twice in a worker process, then mutated copies of them for a "
                    "few seconds")
        ->type_name("DIR");
    command.add_option("--mutate-for", options.mutation_seconds, "With --samples: mutate for SECONDS (default 3)")
        ->type_name("SECONDS")
        ->check(value_check(mutation_problem));
    add_timeout_option(command, options.timeout,
                       "Fail a check, or a sample's import, that takes longer than SECONDS as hung (default 10; 0: "
                       "never)");
    add_plugins_option(command, line.common);
    command.footer(kCheckFooter);
}

int check_command(CommandContext& context, const CheckOptions& options) {
    Diagnostics& diagnostics = context.diagnostics();
    std::error_code ec;
    if (options.samples && !fs::is_directory(*options.samples, ec)) {
        diagnostics.report("--samples " + *options.samples + ": not a directory");
        return kExitUsage;
    }
    std::string failure;
    const std::optional<ImporterManifest> manifest = find_manifest(context, options.target, failure);
    CheckPrinter print(context.out(), diagnostics);
    const CheckSink each = [&print](const CheckLine& l) { print(l); };
    if (!manifest) {
        if (failure.empty()) {
            diagnostics.report("no importer " + options.target + (names_a_manifest(options.target)
                                                                        ? ": no such manifest file"
                                                                        : " is registered (see metahost list)"));
            return kExitUsage;
        }
        each({"the manifest's fields", false, failure});
    } else {
        const double timeout = options.timeout;  // clamped by its option
        each(manifest_check(*manifest));
        for (const auto& l : export_checks(*manifest)) each(l);
        lifecycle_checks(*manifest, timeout, each);
        if (options.samples) {
            SampleCheckOptions samples{*options.samples, context.layout().executable, options.mutation_seconds, timeout};
            sample_checks(*manifest, samples, each);
        }
    }
    if (!print.finish()) return kExitFailure;
    return print.all_passed() ? kExitOk : kExitFailure;
}

}  // namespace

CommandRow check_row() {
    return command_row("check", "Run an importer through the conformance checks a host relies on",
                       add_check_options, check_command);
}

}  // namespace metahost
