// metahost search: the files of the index that match a query.
#include "cli/command_context.h"
#include "cli/command_output.h"
#include "cli/command_table.h"
#include "cli/shared_options.h"
#include "base/diagnostics.h"
#include "index/index_location.h"
#include "index/search_keys.h"
#include "index/stored_line.h"
#include "base/option_values.h"
#include "output/output.h"
#include "query_language_text.h"

namespace metahost::index {

namespace {

// What search prints of each file: its path a line, its path ended by a
// NUL, the readable listing, or its stored import --json line.
enum class SearchForm { Paths, Paths0, Long, Json };

struct SearchOptions {
    std::vector<std::string> query;  // joined with spaces
    std::optional<std::string> db;
    std::optional<std::string> source;  // --source NAME
    uint64_t limit = 0;  // 0: no limit
    bool count = false;
    SearchForm form = SearchForm::Paths;  // --json: Json, whatever this says
};

// The query text and a caret under `position`, for the message.
std::string pointer_to(const std::string& text, size_t position) {
    return "  " + printable(text) + "\n  " + std::string(printable(text.substr(0, position)).size(), ' ') + "^";
}

// The query language's part comes from its own source (the manual's section
// is made from it too), with the names of the built-in keys filled in.
std::string search_footer() {
    std::string language = kQueryHelp;
    const std::string keys = "@KEYS@";
    language.replace(language.find(keys), keys.size(), builtin_key_names());
    return R"(
Each matching file is printed as its path, one a line, exactly as its bytes
are; -0 ends each with a NUL instead, for paths that hold a line feed. A
shared index is searched across every source: a file another source stored
is printed after the source's name and a colon (build7:/srv/a.iff), and
each --json line has the file's "source".

)" + language + R"(

Exit status: 0 when the search ran (whether or not anything matched); 1 when
the index cannot be read; 2 for a malformed query or bad usage.)";
}

std::string limit_problem(const std::string& text) {
    std::string why;
    return whole_value(text, 1, UINT64_MAX, "files", why) ? std::string() : why;
}

// A found file's path as printed: NAME:PATH for a file of another source
// than `own` (a name has no ':'), the path alone for one of its own.
std::string shown_path(const Found& f, const std::string& own) {
    return f.source.empty() || f.source == own ? f.path : f.source + ":" + f.path;
}

// One found file in the chosen form: a path's exact bytes in the paths
// forms; the JSON line names the source of every file of a server's index.
void append_found(const Found& f, SearchForm form, const std::string& own, std::string& out) {
    switch (form) {
        case SearchForm::Paths:
        case SearchForm::Paths0:
            out += shown_path(f, own);
            out += form == SearchForm::Paths ? '\n' : '\0';
            break;
        case SearchForm::Long: {
            FileResult r = result_from_fields(shown_path(f, own), f.fields);
            r.stat = f.stat;
            out += text_block(r, true);
            break;
        }
        case SearchForm::Json:
            append_stored_line(f.path, f.fields, out, f.source);
            out += '\n';
            break;
    }
}

// The query: the words left once the options are taken, less -h and -0 as
// words of their own (the parser would read -hello as -h and "ello", -0x as
// -0 and -x: so neither is an option of the parser's). Null when a word
// answered the command already, with this exit status.
std::optional<int> read_words(CommandContext& context, SearchOptions& so) {
    const CLI::App& command = context.command();
    for (const std::string& word : command.remaining()) {
        if (word == "-h") {
            std::fputs(command.help().c_str(), context.out());
            return kExitOk;
        }
        // A term may start with '-' (NOT), but no term starts with "--": that is a mistyped option.
        if (word.starts_with("--")) return context.usage_error("unknown option " + word + " for search");
        if (word != "-0") {
            so.query.push_back(word);
        } else if (so.form == SearchForm::Long || context.common().json || so.count) {
            return context.usage_error("-0 excludes --long, --json and --count");
        } else {
            so.form = SearchForm::Paths0;
        }
    }
    return std::nullopt;
}

void add_search_options(CLI::App& command, SearchOptions& so, CommandLine& line) {
    command.formatter(help_formatter("[QUERY...]"));
    add_db_option(command, so.db, so.source);
    CLI::Option* forms[] = {
        command.add_flag_callback(
            "--long", [&so] { so.form = SearchForm::Long; },
            "Each file's content type, importer, outcome, size, mtime and attributes, as far as it has them"),
        command.add_flag_callback(
            "--print0", [&so] { so.form = SearchForm::Paths0; },
            "End each path with a NUL byte instead of a line feed, for xargs -0 (so does -0 alone)"),
        add_json_flag(command, line.common.json, "Each file's stored import --json line, with its size and mtime"),
        command.add_flag("--count", so.count, "Only the number of matching files"),
    };
    for (CLI::Option* form : forms) {
        for (CLI::Option* other : forms) {
            if (other != form) form->excludes(other);
        }
    }
    command.add_option("--limit", so.limit, "At most N files")->type_name("N")->check(value_check(limit_problem));
    command.footer(search_footer());
    // The query is what is left once the options are taken, in order, so
    // that a term such as -name:x (NOT name:x) is a term, not an option.
    command.allow_extras();
    line.setup.reads_words = true;
    // The parser would read -hello as -h followed by "ello": the help is
    // --help, and -h only as a word of its own (read_words).
    command.set_help_flag("--help", "Print this help message and exit (so does -h alone)");
}

int search_command(CommandContext& context, const SearchOptions& given) {
    SearchOptions options = given;
    if (const std::optional<int> answered = read_words(context, options)) return *answered;
    const CommonOptions& common = context.common();
    Diagnostics& diagnostics = context.diagnostics();
    FILE* const sink = context.out();
    std::string text;
    for (const auto& part : options.query) text += (text.empty() ? "" : " ") + part;
    QueryNode query;
    try {
        query = parse_query(text);
    } catch (const QueryError& e) {
        diagnostics.report(std::string("malformed query: ") + e.what() + "\n" + pointer_to(text, e.position()));
        return kExitUsage;
    }
    CommandOutput out(sink, "the results", diagnostics);
    try {
        normalise_query(query);
        const OpenIndex index = context.open_index(options.db, options.source, Access::ReadOnly);
        if (options.count) {
            out.write(std::to_string(index.store->count(query)) + "\n");
        } else {
            const std::string own = index.location.own_source();
            std::string chunk;
            index.store->query(query, options.limit, [&](const Found& f) {
                append_found(f, common.json ? SearchForm::Json : options.form, own, chunk);
                if (chunk.size() >= (1 << 16)) {
                    out.write(chunk);
                    chunk.clear();
                }
                return true;
            });
            out.write(chunk);
        }
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
    return out.finish() ? kExitOk : kExitFailure;
}

}  // namespace

}  // namespace metahost::index

namespace metahost {

CommandRow search_row() {
    return command_row("search",
                       "Print the paths of the indexed files that match QUERY... (the words after the options), in "
                       "path order",
                       index::add_search_options, index::search_command);
}

}  // namespace metahost
