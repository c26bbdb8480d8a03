/*
 * Declares the subcommands index, search, info, status and forget to a CLI11 parser and runs the
 * one that was chosen. add_index_commands comes first: it creates the wanted subcommands and binds
 * their options to the fields of one IndexCli and one CommonOptions, which the parse then fills.
 * After the parse run_index_commands finds the chosen subcommand, makes the checks the parser
 * could not, and calls the command's function. Both option objects must therefore stay in place
 * from the first call to the last. A subcommand that was not wanted keeps a null pointer in
 * IndexCli, and is skipped.
 */
#include "cli/index_cli.h"

#include <algorithm>

#include "cli/shared_options.h"
#include "index/search_keys.h"
#include "base/option_values.h"
#include "query_language_text.h"

namespace metahost::index {

namespace {

constexpr char kPruneHelp[] =
    "Remove what is stored under a root that is empty now (without it such a root is left as stored)";

constexpr char kIndexFooter[] = R"(
A run over paths indexed before imports only the files that changed (size,
modification or change time, inode or device) or whose importer changed (its
module or manifest has other contents), and removes the files that are gone.
What the walk cannot look at now (a directory it cannot list, a file it
cannot stat) keeps what is stored for it, and is named with the reason. A
root that does not exist, or is empty where files are stored (a drive not
mounted), is an error: it is not walked and what is stored under it is kept;
--prune lets an empty root lose it, forget removes it.
Every outcome is stored, failures too; they are tried again only when the
file or the importer changed. Imports run in worker processes unless
--in-process is given.

--check runs the database's integrity check and the index's own checks.

Left out of the walk by default: editor and download temporaries (*~ .*.swp
.*.swx *.part *.crdownload), version-control metadata (.git .hg .svn), and
directories holding a .metahost-ignore file or a CACHEDIR.TAG (a cache
directory tag); --no-default-excludes indexes them. --exclude GLOB leaves
out more: GLOB is matched against each entry's name, or, when it holds a
'/', against its path and each tail of the path. Hidden files are indexed
unless --exclude '.*' is given. A file that becomes excluded is removed on
the next run over its root.

Without PATH the roots of the configuration file are indexed
($XDG_CONFIG_HOME/metahost/config, else ~/.config/metahost/config; its keys
are roots, exclude, one_file_system, plugin_output and db: see metahost(1));
options given here win over it.

Exit status: 0 when the index was brought up to date (files that failed to
import are stored with their outcome); 1 when it could not be written, part
of the tree could not be looked at, a root was missing or empty, a plug-in
failed to load, or --check found a problem; 2 for bad usage.)";

// The query language's part comes from its own source (the manual's section
// is made from it too), with the names of the built-in keys filled in.
std::string search_footer() {
    // kQueryHelp has to contain the marker: without it find gives npos, and replace throws
    // std::out_of_range while the search command is being set up. Only the first marker is
    // replaced.
    std::string language = kQueryHelp;
    const std::string keys = "@KEYS@";
    language.replace(language.find(keys), keys.size(), builtin_key_names());
    return R"(
Each matching file is printed as its path, one a line, exactly as its bytes
are; -0 ends each with a NUL instead, for paths that hold a line feed.

)" + language + R"(

Exit status: 0 when the search ran (whether or not anything matched); 1 when
the index cannot be read; 2 for a malformed query or bad usage.)";
}

// Follows the convention of the option checks: an empty string accepts the value, any other text
// is the reason for refusing it. The lowest accepted value is 1, so "--limit 0" is refused rather
// than read as no limit.
std::string limit_problem(const std::string& text) {
    std::string why;
    return whole_value(text, 1, UINT64_MAX, "files", why) ? std::string() : why;
}

// PATH is not marked as required, since --check takes none and the roots may come from elsewhere.
// run_index_commands checks the combinations after the parse.
void add_index(CLI::App& app, CommonOptions& common, IndexCli& cli) {
    IndexOptions& io = cli.index_options;
    cli.index = app.add_subcommand("index", "Import files into the index, and keep it current on later runs");
    cli.index->add_option("paths", io.paths, "Files and directories")->type_name("PATH");
    add_db_option(*cli.index, io.db);
    add_jobs_option(*cli.index, io.jobs);
    cli.index->add_flag("--in-process", io.in_process, "Import in this process, not in isolated worker processes");
    add_timeout_option(*cli.index, io.timeout, "");
    add_plugins_option(*cli.index, common);
    add_walk_options(*cli.index, io.walk);
    cli.index->add_flag("--check", io.check, "Check the index's consistency and report what was found");
    // Set while the options are declared, so before the parse: a --plugin-output on the command
    // line then replaces it. Set any later, it would overwrite the user's choice.
    common.plugin_output = "discard";  // unattended work
    add_plugin_output_option(*cli.index, common);
    cli.index->add_flag("--prune", io.prune, kPruneHelp);
    add_quiet_flag(*cli.index, common.quiet);
    cli.index->footer(kIndexFooter);
}

void add_search(CLI::App& app, CommonOptions& common, IndexCli& cli) {
    SearchOptions& so = cli.search_options;
    cli.search = app.add_subcommand(
        "search", "Print the paths of the indexed files that match QUERY... (the words after the options), in path order");
    // The query has no option of its own, being made of the words left over, so the usage line
    // would not mention it without this formatter.
    cli.search->formatter(help_formatter("[QUERY...]"));
    add_db_option(*cli.search, so.db);
    // The four ways to print the result, gathered so that the loop below can make them exclude one
    // another. --long and --print0 set `form`; --json and --count set flags of their own. A bare
    // -0 is no option of the parser's, so run_search repeats the exclusion for it.
    CLI::Option* forms[] = {
        cli.search->add_flag_callback(
            "--long", [&so] { so.form = SearchForm::Long; },
            "Each file's content type, importer, outcome, size, mtime and attributes, as far as it has them"),
        cli.search->add_flag_callback(
            "--print0", [&so] { so.form = SearchForm::Paths0; },
            "End each path with a NUL byte instead of a line feed, for xargs -0 (so does -0 alone)"),
        add_json_flag(*cli.search, common.json, "Each file's stored import --json line, with its size and mtime"),
        cli.search->add_flag("--count", so.count, "Only the number of matching files"),
    };
    for (CLI::Option* form : forms) {
        for (CLI::Option* other : forms) {
            // The test is needed: CLI11 throws when an option is told to exclude itself. A new
            // form added to the array is covered without further change.
            if (other != form) form->excludes(other);
        }
    }
    cli.search->add_option("--limit", so.limit, "At most N files")->type_name("N")->check(value_check(limit_problem));
    cli.search->footer(search_footer());
    // The query is what is left once the options are taken, in order, so
    // that a term such as -name:x (NOT name:x) is a term, not an option.
    cli.search->allow_extras();
    // The parser would read -hello as -h followed by "ello": the help is
    // --help, and -h only as a word of its own (run_index_commands).
    cli.search->set_help_flag("--help", "Print this help message and exit (so does -h alone)");
}

constexpr char kInfoFooter[] = R"(
Each FILE is looked up as the walk stores it: made absolute from the current
directory, . and .. taken as the path reads, links not resolved. For each,
what the index holds: its outcome, content type, importer and the importer's
identity, size, mtime, when it was indexed, and its attributes; or "not
indexed". With --json, the stored import --json line with importer_identity,
indexed and in_index (false, with the path alone, for a file not indexed).

Exit status: 0 when every FILE is indexed; 1 when one is not, or the index
cannot be read; 2 for bad usage.)";

// FILE is required, so info_command is not reached without at least one name.
void add_info(CLI::App& app, CommonOptions& common, IndexCli& cli) {
    InfoOptions& io = cli.info_options;
    cli.info = app.add_subcommand("info", "Show what the index holds of each FILE");
    cli.info->add_option("files", io.files, "Files, as named when indexed or by any other path")
        ->required()
        ->type_name("FILE");
    add_db_option(*cli.info, io.db);
    add_json_flag(*cli.info, common.json, "One JSON line per FILE");
    cli.info->footer(kInfoFooter);
}

constexpr char kStatusFooter[] = R"(
Shows the index's file and size, its version, its files by outcome, by
importer and by content type (the 10 with most files), each root that index
runs brought up to date with its files and the time of its last complete
run, and what writes the index now (a watch: its pid, roots and start).
Reads only; never makes an index.

Exit status: 0 when the index was read; 1 when it cannot be read; 2 for bad
usage.)";

void add_status(CLI::App& app, CommonOptions& common, IndexCli& cli) {
    cli.status = app.add_subcommand("status", "Show what the index holds, its roots and who writes it now");
    add_db_option(*cli.status, cli.status_options.db);
    add_json_flag(*cli.status, common.json, "One JSON object");
    cli.status->footer(kStatusFooter);
}

// PATH is required here, unlike for index: there is no default for what to remove.
void add_forget(CLI::App& app, CommonOptions& common, IndexCli& cli) {
    ForgetOptions& fo = cli.forget_options;
    cli.forget = app.add_subcommand("forget", "Remove files and whole directory trees from the index");
    cli.forget->add_option("paths", fo.paths, "Files and directories")->required()->type_name("PATH");
    add_db_option(*cli.forget, fo.db);
    add_quiet_flag(*cli.forget, common.quiet);
}

// search with its query: the words left once the options are taken, less
// -h and -0 as words of their own (the parser would read -hello as -h and
// "ello", -0x as -0 and -x: so neither is an option of the parser's).
int run_search(const IndexCli& cli, const CommonOptions& common, FILE* out) {
    // A copy, because `cli` is const and the words left over still have to add the query, and
    // perhaps the form, to what the parser stored.
    SearchOptions so = cli.search_options;
    // Words are taken from left to right and the first that settles the matter ends the loop: "-h
    // --bad" prints the help, "--bad -h" is a usage error. The words "-name:x -0 report" give the
    // query {-name:x, report} and the form Paths0.
    for (const std::string& word : cli.search->remaining()) {
        if (word == "-h") {
            // Help that was asked for goes to `out` and counts as success, whereas the mistakes
            // below go through usage_error and return kExitUsage.
            std::fputs(cli.search->help().c_str(), out);
            return kExitOk;
        }
        // A term may start with '-' (NOT), but no term starts with "--": that is a mistyped option.
        if (word.starts_with("--")) {
            usage_error("unknown option " + word + " for search", cli.search);
            return kExitUsage;
        }
        if (word != "-0") {
            // Everything else is a term and keeps its place, with its leading '-' if it has one.
            so.query.push_back(word);
        } else if (so.form == SearchForm::Long || common.json || so.count) {
            // Stands in for the parser's exclusions. --print0 is not among the conflicts, since it
            // asks for the same form; giving -0 twice changes nothing either.
            usage_error("-0 excludes --long, --json and --count", cli.search);
            return kExitUsage;
        } else {
            so.form = SearchForm::Paths0;
        }
    }
    return search_command(common, so, out);
}

}  // namespace

// The thread count is stored before the commands are declared, so it is the default that a count
// on the command line replaces during the parse. It is set even if index is not wanted, which does
// no harm: no other command here reads it.
void add_index_commands(CLI::App& app, CommonOptions& common, IndexCli& cli, size_t jobs,
                        const WantedCommand& wanted) {
    cli.index_options.jobs = jobs;
    if (wanted("index")) add_index(app, common, cli);
    if (wanted("search")) add_search(app, common, cli);
    if (wanted("info")) add_info(app, common, cli);
    if (wanted("status")) add_status(app, common, cli);
    if (wanted("forget")) add_forget(app, common, cli);
}

// Call it after the parse. An empty result means that none of these commands was chosen, which an
// exit status could not say, as 0 already stands for success.
std::optional<int> run_index_commands(const IndexCli& cli, const CommonOptions& common, const InstallLayout& layout,
                                      FILE* out) {
    // The pointer is tested first because a command that was not wanted was never created. A
    // CLI::App converts to true once the parse has met its subcommand.
    if (cli.index != nullptr && *cli.index) {
        const IndexOptions& io = cli.index_options;
        // --check goes first, since it is the one use of index that is right without a PATH. A
        // PATH beside it is refused rather than ignored, so nobody takes the check to be limited
        // to that path.
        if (io.check) {
            if (!io.paths.empty()) {
                usage_error("index --check takes no PATH", cli.index);
                return kExitUsage;
            }
            return check_command(io, out);
        }
        // Without --check, an empty list here means there is nothing to walk, and it is refused
        // before any index is touched.
        if (io.paths.empty()) {
            usage_error("index needs at least one PATH (or --check), or roots in its configuration file", cli.index);
            return kExitUsage;
        }
        return index_command(common, io, layout, out);
    }
    if (cli.search != nullptr && *cli.search) return run_search(cli, common, out);
    if (cli.info != nullptr && *cli.info) return info_command(common, cli.info_options, out);
    if (cli.status != nullptr && *cli.status) return status_command(common, cli.status_options, out);
    // Takes no `out`, unlike the other commands here: forget has no listing to print.
    if (cli.forget != nullptr && *cli.forget) return forget_command(common, cli.forget_options);
    return std::nullopt;
}

}  // namespace metahost::index
