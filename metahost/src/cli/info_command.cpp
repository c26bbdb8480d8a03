// metahost info: what the index holds of each file named, looked up by the
// path the walk would have stored it under.
#include "base/diagnostics.h"
#include "cli/command_context.h"
#include "cli/command_output.h"
#include "cli/command_table.h"
#include "cli/shared_options.h"
#include "index/index_location.h"
#include "index/stored_line.h"
#include "output/output.h"
#include "base/time_text.h"

namespace metahost::index {

namespace {

// Answers, for each path on the command line, what the index holds of that file, as a readable
// block or as one JSON line. The options filled in while parsing reach info_command, which opens
// the index read-only once, turns each name into an absolute path and looks it up. A stored file
// goes through json_of or text_of, a missing one through not_indexed. The pieces gather in one
// string that is written after the last lookup.
struct InfoOptions {
    std::vector<std::string> files;
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
};

// The stored line with what the index keeps beside it.
std::string json_of(const StoredFile& f) {
    // The stored line is extended as text, without being parsed again: its closing brace comes
    // off, and the opening brace of the second object becomes a comma. So {"a":1} and
    // {"in_index":true} join as {"a":1,"in_index":true}.
    std::string line;
    append_stored_line(f.found.path, f.found.fields, line, f.found.source);
    if (line.empty() || line.back() != '}') return line;  // not a line of ours: as it is
    line.pop_back();
    nlohmann::ordered_json more;
    more["importer_identity"] = f.importer_id;
    // The key is present even when no time is stored; its value is then null.
    more["indexed"] = f.indexed_ns ? nlohmann::ordered_json(utc_time_text(*f.indexed_ns)) : nullptr;
    more["in_index"] = true;
    std::string tail = json_text(more);
    tail[0] = ',';
    return line + tail;
}

// The attributes are appended last, so the source, importer identity and time lines stand between
// the file's own block and its attributes. The source line is left out when the source is empty.
std::string text_of(const StoredFile& f) {
    FileResult r = result_from_fields(f.found.path, f.found.fields);
    r.stat = f.found.stat;
    std::string out = text_block(r, true, false);
    if (!f.found.source.empty()) out += "  source: " + printable(f.found.source) + "\n";
    out += "  importer identity: " + printable(f.importer_id) + "\n";
    out += "  indexed: " + (f.indexed_ns ? utc_time_text(*f.indexed_ns) : std::string("- (before the index kept it)")) +
           "\n";
    append_attribute_lines(r, out);
    return out;
}

// The path given here is already absolute, so the answer shows what was looked up rather than what
// was typed.
std::string not_indexed(const std::string& path, bool json) {
    if (!json) return printable(path) + ": not indexed\n";
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    put_text(j, "path", path);
    j["in_index"] = false;
    return json_text(j) + "\n";
}

constexpr char kInfoFooter[] = R"(
Each FILE is looked up as the walk stores it: made absolute from the current
directory, . and .. taken as the path reads, links not resolved. For each,
what the index holds: its outcome, content type, importer and the importer's
identity, size, mtime, when it was indexed, and its attributes; or "not
indexed". With --json, the stored import --json line with importer_identity,
indexed and in_index (false, with the path alone, for a file not indexed).
A shared index is read for the files of one source, this machine's unless
--source NAME names another, and says which source that is ("source").

Exit status: 0 when every FILE is indexed; 1 when one is not, or the index
cannot be read; 2 for bad usage.)";

void add_info_options(CLI::App& command, InfoOptions& io, CommandLine& line) {
    command.add_option("files", io.files, "Files, as named when indexed or by any other path")
        ->required()
        ->type_name("FILE");
    add_db_option(command, io.db, io.source);
    add_json_flag(command, line.common.json, "One JSON line per FILE");
    command.footer(kInfoFooter);
}

int info_command(CommandContext& context, const InfoOptions& options) {
    const CommonOptions& common = context.common();
    Diagnostics& diagnostics = context.diagnostics();
    CommandOutput out(context.out(), "the answer", diagnostics);
    // One missing file turns this false for good, but the loop goes on, so the remaining files
    // still get their answers.
    bool all_found = true;
    try {
        const auto store = context.open_index(options.db, options.source, Access::ReadOnly).store;
        std::string text;
        for (const std::string& file : options.files) {
            const std::string path = absolute_path(file);
            const std::optional<StoredFile> stored = store->file(path);
            all_found = all_found && stored.has_value();
            if (!stored) {
                text += not_indexed(path, common.json);
            } else {
                text += common.json ? json_of(*stored) + "\n" : text_of(*stored);
            }
        }
        // Writing only after the loop means that an IndexError at the third file prints nothing
        // for the first two, just the diagnostic.
        out.write(text);
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
    // A failed write gives the failure status even when every file was found.
    if (!out.finish()) return kExitFailure;
    return all_found ? kExitOk : kExitFailure;
}

}  // namespace

}  // namespace metahost::index

namespace metahost {

CommandRow info_row() {
    return command_row("info", "Show what the index holds of each FILE", index::add_info_options, index::info_command);
}

}  // namespace metahost
