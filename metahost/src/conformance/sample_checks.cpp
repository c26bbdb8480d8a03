/*
 * Tests an importer against a directory of sample files, with the imports done in a worker
 * session. sample_checks lists the samples, plans the sandbox and runs samples_twice, then
 * mutated_samples, on the same session. Both send files through import_once, which turns a
 * worker's outcome into a problem text or nothing, and both stop at the first problem. The
 * mutation run works on copies in a scratch directory, which outlives the run when an input fails,
 * so that the input can be looked at.
 */
#include "conformance/sample_checks.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "output/output.h"
#include "sandbox/sandbox_plan.h"
#include "base/small_file.h"
#include "isolation/worker_session.h"

namespace fs = std::filesystem;

namespace metahost {

namespace {

using Bytes = std::string;

// Directory order is not specified, so the paths are sorted: the seeded mutation run then takes
// the samples in the same order each time. An error in the walk ends it and is left in `ec` for
// the caller.
std::vector<fs::path> sample_files(const std::string& dir, std::error_code& ec) {
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Samples are copied whole for each mutation: a larger one is no sample.
constexpr size_t kLargestSample = size_t{256} << 20;

// Truncates, so a short mutation keeps no tail of a longer one before it. The flush brings a late
// write error, such as a full disk, into the result.
bool write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// Imports `path` in the worker and says what went wrong, if anything: a
// crash, a hang, an importer that does not load, objects or scopes left.
// `answer` is the import's result as JSON, without its path.
std::optional<std::string> import_once(WorkerSession& worker, const ImporterManifest& m, const fs::path& path,
                                       double timeout, nlohmann::json& answer) {
    WorkerSession::Answer reply;
    std::string detail;
    // Takes the manifest's first content type for any sample, whatever its kind, so the list must
    // not be empty.
    switch (worker.import_measured(path.string(), m.content_types.front(), timeout, reply, detail)) {
        case WorkerSession::Outcome::Crashed: return "crashed: " + detail;
        case WorkerSession::Outcome::TimedOut: return "hung: " + detail;
        case WorkerSession::Outcome::Answered: break;
    }
    for (const auto& reason : reply.load_failures) return "the importer does not load: " + reason;
    // Any change counts, a drop as well as a rise.
    if (reply.live_change != 0) {
        return "left " + std::to_string(reply.live_change) + " more live host objects than before the import";
    }
    if (reply.scopes_left != 0) return "left " + std::to_string(reply.scopes_left) + " release scopes open";
    reply.result.path.clear();
    answer = nlohmann::json::parse(json_line(reply.result));
    // The host closes the scopes an importer leaves open and says so in the result.
    if (reply.result.error_name == "ReleaseScopeLeftOpen") return reply.result.error_reason;
    return std::nullopt;
}

CheckLine samples_twice(WorkerSession& worker, const ImporterManifest& m, const std::vector<fs::path>& samples,
                        const SampleCheckOptions& options) {
    CheckLine line{"each sample imported twice in isolation, leaving nothing behind", false, ""};
    for (const fs::path& sample : samples) {
        nlohmann::json first, second;
        for (nlohmann::json* answer : {&first, &second}) {
            if (auto problem = import_once(worker, m, sample, options.timeout, *answer)) {
                line.why = sample.string() + ": " + *problem;
                return line;
            }
        }
        // Compared as JSON values, so the order of an object's keys does not matter. An importer
        // whose answer varies between runs, say with the current time, fails here.
        if (first != second) {
            line.why = sample.string() + ": the second import answered otherwise than the first";
            return line;
        }
    }
    line.passed = true;
    line.why = std::to_string(samples.size()) + (samples.size() == 1 ? " sample" : " samples");
    return line;
}

// One random change: bytes flipped, set to extremes, cut off, inserted or
// repeated. Sizes in headers are the likeliest to be trusted, hence the
// extremes.
Bytes mutate(const Bytes& original, std::mt19937_64& random) {
    Bytes b = original;
    // Gives 0 to n - 1, and 0 for an empty range, which avoids a remainder by zero.
    auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) {
        switch (random() % 5) {
            case 0:
                if (!b.empty()) b[pick(b.size())] ^= static_cast<char>(1u << (random() % 8));
                break;
            case 1:
                if (!b.empty()) b[pick(b.size())] = static_cast<char>(random() % 2 == 0 ? 0x00 : 0xFF);
                break;
            // Keeps between none and all of the bytes: the + 1 makes the full length a possible
            // pick.
            case 2: b.resize(pick(b.size() + 1)); break;
            case 3: b.insert(pick(b.size() + 1), Bytes(1 + pick(16), static_cast<char>(random()))); break;
            default: {
                // The length is held to what follows `at`: in 10 bytes with `at` 8, at most the
                // last 2 are doubled, and at the very end nothing is.
                const size_t at = pick(b.size() + 1), n = std::min<size_t>(pick(64), b.size() - at);
                b.insert(at, b.substr(at, n));
                break;
            }
        }
    }
    return b;
}

CheckLine mutated_samples(WorkerSession& worker, const ImporterManifest& m, const std::vector<fs::path>& samples,
                          const SampleCheckOptions& options) {
    CheckLine line{"mutated samples are answered without a crash, hang or leak", false, ""};
    // mkdtemp replaces the X's in this string, which then holds the path of the new directory.
    std::string pattern = (fs::temp_directory_path() / "metahost-check-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        line.why = "cannot make a scratch directory";
        return line;
    }
    const fs::path dir = pattern, input = dir / "input";
    std::error_code ec;
    // Read before the clock starts, so that loading large samples takes nothing from the mutation
    // time.
    std::vector<Bytes> originals(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        std::string reason;
        if (!read_small_file(samples[i].string(), kLargestSample, originals[i], reason)) {
            fs::remove_all(dir, ec);
            line.why = samples[i].string() + ": cannot be read: " + reason;
            return line;
        }
    }
    std::mt19937_64 random(20240607);  // the same run every time
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.mutation_seconds);
    size_t runs = 0;
    // The time is looked at between imports, so the last one may run past the end by up to its own
    // timeout.
    for (; std::chrono::steady_clock::now() < end; ++runs) {
        // Takes the samples in turn: with three, runs 0 to 3 use 0, 1, 2, 0. The caller has ruled
        // out an empty list.
        const size_t from = runs % originals.size();
        const Bytes bytes = mutate(originals[from], random);
        nlohmann::json answer;
        std::optional<std::string> problem =
            write_bytes(input, bytes) ? import_once(worker, m, input, options.timeout, answer) : "cannot write";
        if (problem) {
            // Keep the input that failed, for the importer's author.
            const fs::path kept = dir / "failing-input";
            fs::rename(input, kept, ec);
            line.why = "a mutation of " + samples[from].string() + " " + *problem + "; the input is kept in " +
                       kept.string();
            return line;
        }
    }
    fs::remove_all(dir, ec);
    line.passed = true;
    line.why = std::to_string(runs) + " mutated inputs";
    return line;
}

}  // namespace

void sample_checks(const ImporterManifest& m, const SampleCheckOptions& options, const CheckSink& each) {
    std::error_code ec;
    const std::vector<fs::path> samples = sample_files(options.samples_dir, ec);
    if (ec || samples.empty()) {
        const std::string why = ec ? options.samples_dir + ": " + ec.message() : "no samples in " + options.samples_dir;
        // Both checks are reported as failed, under the same names they carry when they run.
        each({"each sample imported twice in isolation, leaving nothing behind", false, why});
        each({"mutated samples are answered without a crash, hang or leak", false, why});
        return;
    }
    // The workers' sandbox as in an import run, reading the samples and the
    // scratch directory of the mutated copies.
    Registry one;
    one.importers = {m};
    // The sandbox is planned before the scratch directory exists, so the whole temporary directory
    // is made readable.
    const std::vector<std::string> readable = {options.samples_dir, fs::temp_directory_path().string()};
    WorkerSession worker({m}, plan_sandbox(readable, one, kDefaultMaxMemory, options.timeout), true);
    each(samples_twice(worker, m, samples, options));
    each(mutated_samples(worker, m, samples, options));
}

}  // namespace metahost
