/*
 * Declares command-line options on CLI11 for whichever command calls in, and shapes the help and
 * usage errors around them. Each add function ties an option to a variable of the caller, which
 * the parser fills later, so that variable must outlive the parse. Checks are functions that
 * return an empty string for a good value and the message for a bad one; value_check wraps them as
 * validators. Defaults are whatever the variable holds once the option is added, as an option that
 * is not given leaves it alone.
 */
#include "cli/shared_options.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "base/option_values.h"

namespace metahost {

namespace {

constexpr char kSourceHelp[] =
    "Read and write the rows of source NAME in a shared index (default: this machine's host name; an SQLite "
    "index takes only that); search reads every source and prints NAME's files as plain paths";
constexpr char kDbHelp[] =
    "The index: an SQLite file, or a PostgreSQL server as postgresql://HOST/DB or service=NAME "
    "(default: METAHOST_DB, else $XDG_DATA_HOME/metahost/index.db, else ~/.local/share/metahost/index.db)";

// Fits jobs_value to the form value_check takes. The number it reads is dropped here: the parser
// converts the text itself when it stores it.
std::string jobs_problem(const std::string& text) {
    std::string why;
    return jobs_value(text, why) ? std::string() : why;
}

std::string plugins_problem(const std::string& dir) { return plugin_dir_problem(dir); }

class HelpFormatter final : public CLI::Formatter {
public:
    explicit HelpFormatter(std::string tail) : tail_(std::move(tail)) {}

    std::string make_usage(const CLI::App* app, std::string name) const override {
        // A subcommand has a parent and gets the program's name in front, so "status" becomes
        // "metahost status"; the program itself keeps the name it was given.
        if (app->get_parent() != nullptr) name = "metahost " + name;
        std::string usage = CLI::Formatter::make_usage(app, name);
        // Put in before the last newline, so "X\n" with the tail "[QUERY...]" becomes "X
        // [QUERY...]\n". A usage text that does not end in a newline is left without the tail.
        if (!tail_.empty() && !usage.empty() && usage.back() == '\n') usage.insert(usage.size() - 1, " " + tail_);
        return usage;
    }
    // The value's name, without the parser's notes on which options exclude
    // or need which (the help texts say that in words).
    std::string make_option_opts(const CLI::Option* opt) const override {
        std::string opts = CLI::Formatter::make_option_opts(opt);
        for (const char* note : {"Excludes:", "Needs:"}) {
            // Erases to the end of the text, since the names of the other options follow the note.
            // Whichever note comes first, both are gone after the two rounds.
            if (const size_t at = opts.find(note); at != std::string::npos) opts.erase(at);
        }
        while (!opts.empty() && opts.back() == ' ') opts.pop_back();
        return opts;
    }
    std::string make_option_usage(const CLI::Option* opt) const override {
        // An optional argument with type name PATH that takes several values comes out as
        // "[PATH...]"; a required single one as "PATH".
        std::string text = opt->get_type_name().empty() ? opt->get_name() : opt->get_type_name();
        if (opt->get_expected_max() > 1) text += "...";
        return opt->get_required() ? text : "[" + text + "]";
    }

private:
    std::string tail_;
};

}  // namespace

std::shared_ptr<CLI::Formatter> help_formatter(const std::string& tail) {
    auto formatter = std::make_shared<HelpFormatter>(tail);
    formatter->label("SUBCOMMAND", "COMMAND");
    return formatter;
}

void usage_error(const std::string& message, const CLI::App* command) {
    const std::string more = command != nullptr ? "Run 'metahost help " + command->get_name() + "' for its options."
                                                : std::string("Run 'metahost help' for the commands.");
    std::fprintf(stderr, "metahost: %s\n%s\n", message.c_str(), more.c_str());
}

CLI::Validator value_check(std::string (*problem)(const std::string&)) {
    // The function gets a const reference, so a validator made here can refuse a value but not
    // rewrite it; add_timeout_option builds its own for that.
    return CLI::Validator(problem, "", "");
}

void add_plugins_option(CLI::App& command, CommonOptions& common) {
    // Without allow_extra_args(false) a list option also takes the words after its value: in
    // "--plugins a b", b would become a second directory instead of staying an argument of the
    // command.
    command.add_option("--plugins", common.plugin_dirs, "Search this directory for importers first (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false)
        ->check(value_check(plugins_problem));
}

// A source's name is printed before its paths as NAME:PATH, so it has no
// ':', and no '/' or control byte either.
std::string source_problem(const std::string& name) {
    if (name.empty()) return "give a name";
    for (const char c : name) {
        // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative
        // there, count as below 0x20 and be refused.
        if (c == ':' || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return name + ": a source's name has no ':', '/' or control characters";
        }
    }
    return "";
}

void add_db_option(CLI::App& command, std::optional<std::string>& db, std::optional<std::string>& source) {
    command.add_option("--db", db, kDbHelp)->type_name("FILE");
    command.add_option("--source", source, kSourceHelp)->type_name("NAME")->check(value_check(source_problem));
}

void add_jobs_option(CLI::App& command, size_t& jobs) {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when it cannot tell, which becomes 1. The cap is needed because
    // the check below sees only what the user types, not this default. Whatever the caller had in
    // `jobs` is overwritten.
    jobs = cores == 0 ? 1 : std::min<size_t>(cores, kMostJobs);
    command
        .add_option("-j,--jobs", jobs,
                    "Import on N threads, 1 to " + std::to_string(kMostJobs) + " (default: the number of cores)")
        ->type_name("N")
        ->check(value_check(jobs_problem));
}

std::string worker_timeout_help(const std::string& when) {
    // `when` brings its own closing space: "With --isolate (implied): " runs on into "give up on a
    // file", while an empty one starts the sentence with "Give".
    return (when.empty() ? "Give" : when + "give") + " up on a file after SECONDS in a worker (default 60; 0: never)";
}

CLI::Option* add_timeout_option(CLI::App& command, double& seconds, const std::string& help) {
    // The value is replaced by the clamped one before it is stored.
    CLI::Validator clamp(
        [](std::string& text) {
            std::string why;
            const std::optional<double> value = timeout_value(text, why);
            if (!value) return why;
            // to_chars writes the shortest text that reads back as the same double, at most 24
            // characters, so the buffer suffices. It adds no terminating null, hence the end
            // pointer.
            char digits[32];
            const auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
            text.assign(digits, end);
            return std::string();
        },
        "", "");
    // This has to be transform: check would run the function on a copy of the text, and the
    // clamped value would be lost.
    return command.add_option("--timeout", seconds, help)->type_name("SECONDS")->transform(clamp);
}

void add_walk_options(CLI::App& command, WalkChoice& walk) {
    command
        .add_option("--exclude", walk.exclude,
                    "Leave out entries whose name matches GLOB, or whose path does when GLOB holds a '/' (repeatable)")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    command.add_flag("--no-default-excludes", walk.no_default_excludes,
                     "Index what the default excludes leave out (temporaries, version control, marked directories)");
    command.add_flag("-x,--one-file-system", walk.one_file_system, "Do not descend into other file systems");
}

void add_plugin_output_option(CLI::App& command, CommonOptions& common) {
    // The help quotes the default as it is at this moment, so a command with another default sets
    // common.plugin_output before this call, as watch does with "discard".
    command
        .add_option("--plugin-output", common.plugin_output,
                    "Where what plug-ins print goes: show (on standard error), discard, or FILE, appended to "
                    "(default: " + common.plugin_output + ")")
        ->type_name("WHERE")
        ->check(value_check([](const std::string& where) {
            // Any other word passes, as one that is neither show nor discard is a file name;
            // whether that file can be opened is not looked at here.
            return where.empty() ? std::string("give show, discard or a file name") : std::string();
        }));
}

void add_quiet_flag(CLI::App& command, bool& quiet) {
    command.add_flag("-q,--quiet", quiet, "None of metahost's own messages (progress, summary, notices) but errors");
}

CLI::Option* add_json_flag(CLI::App& command, bool& json, const char* what) {
    return command.add_flag("--json", json, what);
}

}  // namespace metahost
