// metahost status: the index as a whole: where it is and how large, its
// version, its files by outcome, importer and content type, its roots and
// their last complete runs, and who writes it now (a watch, say).
#include "base/diagnostics.h"
#include "cli/command_context.h"
#include "cli/command_output.h"
#include "cli/command_table.h"
#include "cli/shared_options.h"
#include "index/index_location.h"
#include "output/output.h"
#include "base/time_text.h"

namespace metahost::index {

namespace {

// Both stay unset when their option is not given. The --json choice is not here but with the
// common options.
struct StatusOptions {
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
};

using ordered_json = nlohmann::ordered_json;

// What status tells, gathered before anything is written.
struct IndexStatus {
    std::string file;
    // A negative log_bytes means there is no WAL size to give: the JSON then has null, and the
    // text leaves the WAL out for 0 as well.
    StoreSize size;
    IndexSummary summary;
    std::vector<RunningWriter> writers;
    // Look at this before `writers`: when it is set, the empty list does not mean that nothing is
    // writing.
    std::string writers_problem;  // why the writers cannot be told, when they cannot
};

// Only a missing name becomes `none`; one that is set but empty does not.
std::string name_or(const std::optional<std::string>& name, const char* none) {
    return name ? printable(*name) : none;
}

std::string text_of(const IndexStatus& s) {
    const IndexSummary& sum = s.summary;
    std::string out = "index: " + printable(s.file) + "\n";
    out += "  size: " + std::to_string(s.size.bytes) + " bytes" +
           (s.size.log_bytes > 0 ? " (and " + std::to_string(s.size.log_bytes) + " in its WAL file)" : "") + "\n";
    out += "  version: " + std::to_string(sum.version) + "\n";
    if (sum.source) out += "  source: " + printable(*sum.source) + " (the files and roots below are its own)\n";
    out += "  files: " + std::to_string(sum.files) + "\n";
    // These counts cover every source, so they need not add up to the files line above, which is
    // for one source.
    if (sum.source) {
        out += "by source:\n";
        for (const NamedCount& c : sum.by_source) out += "  " + name_or(c.name, "-") + ": " + std::to_string(c.files) + "\n";
    }
    out += "by status:\n";
    for (size_t i = 0; i < kStatusCount; ++i) {
        // The position in by_status is the Status value itself, so the enum must run from 0
        // without gaps. Outcomes with no files are skipped here, but json_of lists them.
        if (sum.by_status[i] != 0) {
            out += std::string("  ") + status_name(static_cast<Status>(i)) + ": " +
                   std::to_string(sum.by_status[i]) + "\n";
        }
    }
    out += "by importer:\n";
    for (const NamedCount& c : sum.by_importer) out += "  " + name_or(c.name, "(none)") + ": " + std::to_string(c.files) + "\n";
    out += "by content type";
    // `types` counts all content types and by_type holds the listed ones: with 37 types and 10
    // rows the heading says "the 10 of 37 with most files". When all are listed it says nothing.
    if (sum.types > sum.by_type.size()) out += " (the " + std::to_string(sum.by_type.size()) + " of " + std::to_string(sum.types) + " with most files)";
    out += ":\n";
    for (const NamedCount& c : sum.by_type) out += "  " + name_or(c.name, "(none)") + ": " + std::to_string(c.files) + "\n";
    // Unset and empty differ: unset means this index's version keeps no roots, empty that it does
    // but no run has completed yet.
    if (!sum.roots) {
        out += "roots: not recorded by this index's version; its next index run records them\n";
    } else {
        out += sum.roots->empty() ? "roots: none recorded yet (an index run records its roots when it completes)\n"
                                  : "roots:\n";
        for (const RootRun& r : *sum.roots) {
            out += "  " + printable(r.path) + ": " + std::to_string(r.files) + " files, last complete run " +
                   utc_time_text(r.completed_ns) + "\n";
        }
    }
    if (!s.writers_problem.empty()) out += "writers: cannot be told (" + printable(s.writers_problem) + ")\n";
    // With a problem neither line here is printed, and the loop below has nothing to do, since the
    // list was never filled.
    if (s.writers_problem.empty()) out += s.writers.empty() ? "writers: none running\n" : "writers:\n";
    for (const RunningWriter& w : s.writers) {
        // `since` is in seconds while utc_time_text takes nanoseconds, so 5 is passed as
        // 5'000'000'000; a root's completed_ns needs no such step.
        out += "  " + w.command + " (pid " + std::to_string(w.pid) + ") since " +
               utc_time_text(w.since * 1'000'000'000) + ":";
        for (const std::string& root : w.roots) out += " " + printable(root);
        out += "\n";
    }
    return out;
}

ordered_json counts_json(const std::vector<NamedCount>& counts, const char* key) {
    ordered_json out = ordered_json::array();
    for (const NamedCount& c : counts) {
        ordered_json j;
        // A missing name is null rather than the text's "(none)", so it cannot be mistaken for a
        // real name. Both arms are spelled as ordered_json because the conditional needs one
        // common type.
        j[key] = c.name ? ordered_json(*c.name) : ordered_json(nullptr);
        j["files"] = c.files;
        out.push_back(std::move(j));
    }
    return out;
}

std::string json_of(const IndexStatus& s) {
    const IndexSummary& sum = s.summary;
    // Keys come out in the order they are added below, so moving a line changes the output.
    ordered_json j = ordered_json::object();
    put_text(j, "index", s.file);
    j["size"] = s.size.bytes;
    j["wal_size"] = s.size.log_bytes >= 0 ? ordered_json(s.size.log_bytes) : ordered_json(nullptr);
    j["version"] = sum.version;
    if (sum.source) put_text(j, "source", *sum.source);
    j["files"] = sum.files;
    if (sum.source) j["by_source"] = counts_json(sum.by_source, "source");
    // ordered_json keeps an object's members in a vector, so adding another key to j may move them
    // and leave this reference dangling. It must be used up before the next key is added.
    ordered_json& by_status = j["by_status"] = ordered_json::object();
    for (size_t i = 0; i < kStatusCount; ++i) by_status[status_name(static_cast<Status>(i))] = sum.by_status[i];
    j["by_importer"] = counts_json(sum.by_importer, "importer");
    j["by_content_type"] = counts_json(sum.by_type, "content_type");
    j["content_types"] = sum.types;
    // Stays null when the index does not record roots; an empty array means none are recorded yet.
    j["roots"] = nullptr;
    if (sum.roots) {
        j["roots"] = ordered_json::array();
        for (const RootRun& r : *sum.roots) {
            ordered_json root = ordered_json::object();
            put_text(root, "path", r.path);
            root["files"] = r.files;
            root["last_complete_run"] = utc_time_text(r.completed_ns);
            j["roots"].push_back(std::move(root));
        }
    }
    // null tells "unknown" from the empty array of "none running". The writers_problem key is
    // present only in this case.
    if (!s.writers_problem.empty()) {
        j["writers"] = nullptr;
        j["writers_problem"] = s.writers_problem;
        return json_text(j) + "\n";
    }
    // Another reference into j: "writers" has to remain the last key added while it is in use.
    ordered_json& writers = j["writers"] = ordered_json::array();
    for (const RunningWriter& w : s.writers) {
        ordered_json one = ordered_json::object();
        one["command"] = w.command;
        one["pid"] = w.pid;
        one["roots"] = w.roots;
        one["since"] = utc_time_text(w.since * 1'000'000'000);
        writers.push_back(std::move(one));
    }
    return json_text(j) + "\n";
}

// The 10 is fixed in this text, while text_of prints the number of rows it was given; if the
// summary's limit changes, this must change with it.
constexpr char kStatusFooter[] = R"(
Shows the index's file and size, its version, its files by outcome, by
importer and by content type (the 10 with most files), each root that index
runs brought up to date with its files and the time of its last complete
run, and what writes the index now (a watch: its pid, roots and start).
A shared index also names the source these are of (this machine's, or
--source NAME) and counts the files of every source. Reads only; never
makes an index.

Exit status: 0 when the index was read; 1 when it cannot be read; 2 for bad
usage.)";

void add_status_options(CLI::App& command, StatusOptions& options, CommandLine& line) {
    add_db_option(command, options.db, options.source);
    add_json_flag(command, line.common.json, "One JSON object");
    command.footer(kStatusFooter);
}

// Reads everything first and writes afterwards, so an index that fails halfway leaves no partial
// status in the output.
int status_command(CommandContext& context, const StatusOptions& options) {
    const CommonOptions& common = context.common();
    Diagnostics& diagnostics = context.diagnostics();
    IndexStatus s;
    try {
        // Opened read-only, so looking at the status does not create an index. The store is
        // released at the end of this block, before any output is written; s keeps what was read.
        const OpenIndex index = context.open_index(options.db, options.source, Access::ReadOnly);
        s.file = index.location.described();
        s.summary = index.store->summary();
        s.size = index.store->size();
        // The record of writers may be closed to a reader who may read the index.
        try {
            s.writers = index.store->writers();
        } catch (const IndexError& e) {
            // Kept as part of the answer instead of reported: the outer catch would throw away the
            // summary and size already read. The exit status can still be 0.
            s.writers_problem = e.what();
        }
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
    CommandOutput out(context.out(), "the status", diagnostics);
    out.write(common.json ? json_of(s) : text_of(s));
    // Output that could not be written in full counts as a failure too, even though the index was
    // read.
    return out.finish() ? kExitOk : kExitFailure;
}

}  // namespace

}  // namespace metahost::index

namespace metahost {

// The options and the command function sit in an unnamed namespace, so other code reaches them
// through this row.
CommandRow status_row() {
    return command_row("status", "Show what the index holds, its roots and who writes it now",
                       index::add_status_options, index::status_command);
}

}  // namespace metahost
