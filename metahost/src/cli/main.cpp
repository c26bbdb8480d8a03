// metahost: finds the importer plug-ins by their manifests, loads them and
// runs them on files.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "cli/commands.h"
#include "cli/config_file.h"
#include "cli/index_cli.h"
#include "host/host_services.h"
#include "base/install_layout.h"
#include "isolation/isolation_worker.h"
#include "typing/sniff_worker.h"
#include "isolation/worker_process.h"
#include "base/option_values.h"
#include "output/output.h"
#include "output/output_file.h"
#include "plugins/plugin_call.h"
#include "cli/shared_options.h"
#include "base/stdout_routing.h"

namespace {

constexpr char kImportFooter[] = R"(
Every file gets one outcome: imported (the importer answered true), declined
(it answered false), error (a raised error left the import call), unsupported
(no importer for the content type), unreadable, crashed or timeout (both only
with --isolate).

Standard output carries only metahost's own listing (with --json: only JSON
lines). What plug-ins print on standard output goes to standard error, as do
their diagnostic dumps, messages about plug-ins and the summary line;
--plugin-output discards it or appends it to a file instead. --quiet leaves
out metahost's own progress, summary and notices, not what plug-ins print.

JSON lines have the keys path, size (bytes), mtime (ISO 8601, UTC, with
nanoseconds), content_type, importer, status, error ({name, reason} for
"error", else null) and attributes, in this order; "detail" tells why a file
is unreadable, crashed or timed out. A path that is not UTF-8 is written with
U+FFFD for each invalid byte, and "path_bytes" holds its exact bytes in
hexadecimal.

Importers are searched in the --plugins directories, then METAHOST_PLUGIN_PATH
(colon-separated), then the installed location, then the build tree's.

Exit status: 0 when every file got an answer (imported, declined,
unsupported); 1 when a file ended in error, unreadable, crashed or timeout, or
a plug-in failed to register or load or left an instance alive; 2 for bad
usage.)";

constexpr char kWatchFooter[] = R"(
First the index is brought up to date for the directories, as by a re-run of
'metahost index'; then every change is applied as it happens: a file is
imported when its writer closes it (or once quiet for --settle milliseconds
when it changes without a close), deleted files and trees are removed,
renamed and moved ones keep what was stored under their new path (moved out
of the directories: removed), and new directories are followed with the
files already in them. When the kernel drops events or runs out of watches
(fs.inotify.max_user_watches), metahost says so and re-scans.

With --json, standard output has one line per event: "imported" (with the
keys of an import --json line), "removed", "moved" (with "from"), "rescan"
(with "reason"), and "ready" once the watch is in place. METAHOST_MAX_WATCHES
caps the watches metahost takes.

SIGINT or SIGTERM stops it once what is pending is stored (exit status 0); a
second one ends it at once. Exit status 1: the index could not be opened or
written, a root does not exist or is empty where files are stored (see
--prune), or an event line could not be written (the watch ends at once); 2:
bad usage.)";

// Every file's buffers are freed before the next file's are allocated. By
// default the allocator hands large blocks back to the system (unmapped, or
// trimmed off the top of a heap) and the next file faults fresh pages in
// again, while the threads contend for the address space's lock. Keeping
// freed memory for reuse, serving blocks up to the largest threshold from the
// heaps and growing a heap in large steps avoids most of that; peak memory
// stays what the largest files need per thread.
void tune_allocator() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
}

size_t default_jobs() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : std::min<size_t>(n, metahost::kMostJobs);
}

// Descriptors 0 to 2 open, on /dev/null where they are not: otherwise the
// first file opened would become standard output or error, and plug-in
// output would land in it.
void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// A short message for what the command-line parser refused.
std::string parse_error_text(const CLI::ParseError& e, const CLI::App* command) {
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && command != nullptr && command->get_name() == "import") {
        return "import needs at least one file or directory";
    }
    std::string text = e.what();
    const size_t missing = text.find(": 1 required ");
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && missing != std::string::npos) {
        return text.substr(0, missing) + " needs a value";
    }
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Unknown arguments left over after parsing a command.
std::string extras_text(const std::string& command, const std::vector<std::string>& extras) {
    const std::string& first = extras.front();
    if (first.size() > 1 && first[0] == '-') return "unknown option " + first + " for " + command;
    return command + " takes no argument " + first;
}

std::string mutation_problem(const std::string& text) {
    std::string why;
    return metahost::seconds_value(text, 3600, why) ? std::string() : why;
}

std::string check_timeout_problem(const std::string& text) {
    std::string why;
    return metahost::timeout_value(text, why) ? std::string() : why;
}

std::string settle_problem(const std::string& text) {
    std::string why;
    return metahost::whole_value(text, 0, 3'600'000, "milliseconds", why) ? std::string() : why;
}

// The command named `word`, or null.
CLI::App* command_named(CLI::App& app, const std::string& word) {
    for (CLI::App* c : app.get_subcommands([](CLI::App*) { return true; })) {
        if (c->get_name() == word) return c;
    }
    return nullptr;
}

std::string command_names(CLI::App& app) {
    std::string names;
    for (CLI::App* c : app.get_subcommands([](CLI::App*) { return true; })) {
        names += (names.empty() ? "" : ", ") + c->get_name();
    }
    return names;
}

// What the command line fills in, and the commands it has.
struct CommandLine {
    metahost::CommonOptions common;
    metahost::ImportOptions import;
    metahost::CheckOptions check;
    metahost::WatchCommandOptions watch;
    metahost::index::IndexCli index_cli;
    CLI::App* list = nullptr;
    CLI::App* chk = nullptr;
    CLI::App* imp = nullptr;
    CLI::App* wat = nullptr;
};

// The descriptor that plug-ins print to, by --plugin-output; -1 with the
// reason when the file cannot be used.
int plugin_output_target(CommandLine& c, std::string& why) {
    const std::string& where = c.common.plugin_output;
    if (where == "show") return STDERR_FILENO;
    if (where == "discard") {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        return null >= 0 ? null : STDERR_FILENO;
    }
    std::vector<std::string> inputs = c.import.paths;
    for (const auto* paths : {&c.index_cli.index_options.paths, &c.watch.paths}) {
        inputs.insert(inputs.end(), paths->begin(), paths->end());
    }
    FILE* file = metahost::open_append_file(where, inputs, why);
    if (file == nullptr) {
        why = "--plugin-output: " + why;
        return -1;
    }
    return ::fileno(file);  // open until the end
}

// index and watch take what the configuration file says where their command
// line is silent; false, with the reason said, when it cannot be read.
bool apply_configuration(CommandLine& c) {
    metahost::index::IndexOptions& io = c.index_cli.index_options;
    CLI::App* command = nullptr;
    std::vector<std::string> no_paths;  // index --check takes none
    std::vector<std::string>* paths = nullptr;
    std::optional<std::string>* db = nullptr;
    metahost::WalkChoice* walk = nullptr;
    if (c.index_cli.index != nullptr && *c.index_cli.index) {
        command = c.index_cli.index;
        paths = io.check ? &no_paths : &io.paths;
        db = &io.db;
        walk = &io.walk;
    } else if (c.wat != nullptr && *c.wat) {
        command = c.wat;
        paths = &c.watch.paths;
        db = &c.watch.db;
        walk = &c.watch.walk;
    } else {
        return true;
    }
    try {
        std::string* plugin_output = command->count("--plugin-output") == 0 ? &c.common.plugin_output : nullptr;
        metahost::apply_config_file(*paths, *db, *walk, plugin_output);
        return true;
    } catch (const metahost::ConfigError& e) {
        metahost::usage_error(e.what(), command);
        return false;
    }
}

// The parser with the commands that `wanted` names (all: in help's order).
std::unique_ptr<CLI::App> make_parser(CommandLine& c, const metahost::index::WantedCommand& wanted) {
    const size_t jobs = default_jobs();
    auto app = std::make_unique<CLI::App>(
        "metahost: finds the metadata importer plug-ins, loads them and runs them on files.", "metahost");
    app->formatter(metahost::help_formatter());
    app->require_subcommand(1);
    app->set_version_flag("--version", "metahost " METAHOST_VERSION, "Print the version and exit");
    app->footer("Run 'metahost help COMMAND' for a command's options.");

    if (wanted("list")) {
        c.list = app->add_subcommand("list", "Show the registered importers and whether each one loads");
        metahost::add_plugins_option(*c.list, c.common);
        metahost::add_json_flag(*c.list, c.common.json, "One JSON object per importer and line");
        c.list->allow_extras();
    }

    if (wanted("check")) {
        CLI::App* chk = c.chk =
            app->add_subcommand("check", "Run an importer through the conformance checks a host relies on");
        chk->add_option("importer", c.check.target, "A registered importer's name, or its manifest file")
            ->required()
            ->type_name("NAME|MANIFEST");
        chk->add_option("--samples", c.check.samples,
                        "Also import every file under DIR twice in a worker process, then mutated copies of them for a "
                        "few seconds")
            ->type_name("DIR");
        chk->add_option("--mutate-for", c.check.mutation_seconds, "With --samples: mutate for SECONDS (default 3)")
            ->type_name("SECONDS")
            ->check(metahost::value_check(mutation_problem));
        chk->add_option("--timeout", c.check.timeout,
                        "Fail a check, or a sample's import, that takes longer than SECONDS as hung (default 10; 0: "
                        "never)")
            ->type_name("SECONDS")
            ->check(metahost::value_check(check_timeout_problem));
        metahost::add_plugins_option(*chk, c.common);
        chk->footer("\nEach check is one line, pass or fail with the reason. Exit status: 0 when every check passes, "
                    "1 when one fails, 2 for bad usage.");
    }

    if (wanted("import")) {
        metahost::ImportOptions& import = c.import;
        CLI::App* imp = c.imp =
            app->add_subcommand("import", "Import the metadata of files; directories are walked recursively");
        imp->add_option("paths", import.paths, "Files and directories")->required()->type_name("PATH");
        metahost::add_json_flag(*imp, c.common.json, "One JSON object per file and line, in walk order");
        imp->add_option("-o,--output", import.output_file, "Write the results to FILE instead of standard output")
            ->type_name("FILE");
        imp->add_option("--importer", import.importer,
                        "Use this registered importer for every file and skip detection (the content type is --type "
                        "or the importer's first)")
            ->type_name("NAME");
        imp->add_option("--type", import.type, "Take TYPE as every file's content type")->type_name("TYPE");
        metahost::add_plugins_option(*imp, c.common);
        import.jobs = jobs;
        metahost::add_jobs_option(*imp, import.jobs);
        imp->add_flag("--isolate", import.isolate,
                      "Run the imports in worker processes: a plug-in that crashes or hangs costs one file");
        metahost::add_timeout_option(*imp, import.timeout, "With --isolate (implied): ");
        imp->add_option("--sandbox", import.sandbox,
                        "With --isolate: the workers' sandbox: on (default; a kernel without some part of it is "
                        "reported once), require (such a kernel is an error) or off")
            ->type_name("MODE")
            ->check(CLI::IsMember({"on", "require", "off"}));  // MODE:{on,require,off}, which completion reads
        imp->add_option("--max-memory", import.max_memory,
                        "With --isolate: the memory a worker may take for its imports (default 1G; 0: no limit)")
            ->type_name("SIZE")
            ->transform(CLI::AsSizeValue(false).description(""));
        imp->add_flag("-L,--follow-links", import.follow_links,
                      "Follow symbolic links to directories inside directories");
        metahost::add_plugin_output_option(*imp, c.common);
        metahost::add_quiet_flag(*imp, c.common.quiet);
        imp->footer(kImportFooter);
        imp->allow_extras();
    }

    metahost::index::add_index_commands(*app, c.common, c.index_cli, jobs, wanted);

    if (wanted("watch")) {
        metahost::WatchCommandOptions& watch = c.watch;
        watch.jobs = jobs;
        CLI::App* wat = c.wat = app->add_subcommand(
            "watch", "Bring the index up to date for directories, then follow their changes until stopped");
        wat->add_option("paths", watch.paths, "Directories to follow (default: the configured roots)")
            ->type_name("PATH");
        metahost::add_db_option(*wat, watch.db);
        metahost::add_jobs_option(*wat, watch.jobs);
        metahost::add_plugins_option(*wat, c.common);
        metahost::add_walk_options(*wat, watch.walk);
        wat->add_option("--settle", watch.settle_ms,
                        "Import a file that changes without being closed once it has been quiet for MS milliseconds "
                        "(default 200)")
            ->type_name("MS")
            ->check(metahost::value_check(settle_problem));
        wat->add_flag("--in-process", watch.in_process,
                      "Import in this process instead of isolated worker processes");
        wat->add_flag("--prune", watch.prune,
                      "Remove what is stored under a root that is empty now (without it such a root is refused)");
        metahost::add_json_flag(*wat, c.common.json, "One JSON line per event on standard output");
        c.common.plugin_output = "discard";  // unattended work
        metahost::add_plugin_output_option(*wat, c.common);
        metahost::add_quiet_flag(*wat, c.common.quiet);
        wat->footer(kWatchFooter);
    }
    return app;
}

int run(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], metahost::kWorkerOption) == 0) {
        return metahost::run_isolation_worker(metahost::kWorkerChannelFd);
    }
    if (argc >= 2 && std::strcmp(argv[1], metahost::kSniffOption) == 0) {
        return metahost::run_sniff_worker(metahost::kWorkerChannelFd);
    }
    // Workers start from this very program, even if its file is replaced meanwhile.
    metahost::keep_running_executable();

    // Adding a command's options takes a good part of a short run: the
    // parser gets only the command that the first word names, and all of them
    // when that word names none (help, an option, a mistake), for the answer
    // that lists them.
    const std::string first = argc >= 2 ? argv[1] : "";
    auto c = std::make_unique<CommandLine>();
    std::unique_ptr<CLI::App> parser = make_parser(*c, [&](const char* name) { return first == name; });
    if (command_named(*parser, first) == nullptr) {
        parser.reset();
        c = std::make_unique<CommandLine>();
        parser = make_parser(*c, [](const char*) { return true; });
    }
    CLI::App& app = *parser;
    metahost::CommonOptions& common = c->common;
    metahost::ImportOptions& import = c->import;
    CLI::App* const list = c->list;
    CLI::App* const chk = c->chk;
    CLI::App* const imp = c->imp;
    CLI::App* const wat = c->wat;

    // The command word first: "help", an unknown word or option is answered
    // here, before the parser's generic messages.
    if (first == "help") {
        CLI::App* topic = argc >= 3 ? command_named(app, argv[2]) : nullptr;
        if (argc >= 3 && topic == nullptr) {
            metahost::usage_error(std::string("help: no command ") + argv[2] + " (commands: " + command_names(app) + ")");
            return metahost::kExitUsage;
        }
        if (argc > 3) {
            metahost::usage_error(std::string("help takes one command, not ") + argv[3], topic);
            return metahost::kExitUsage;
        }
        std::fputs((topic != nullptr ? topic : &app)->help().c_str(), stdout);
        return metahost::kExitOk;
    }
    if (first.empty()) {
        metahost::usage_error("a command is needed: " + command_names(app));
        return metahost::kExitUsage;
    }
    CLI::App* command = command_named(app, first);
    if (command == nullptr && first != "-h" && first != "--help" && first != "--version") {
        metahost::usage_error(first[0] == '-' ? "unknown option " + first
                                    : "unknown command " + first + " (commands: " + command_names(app) + ")");
        return metahost::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs((command != nullptr ? command : &app)->help().c_str(), stdout);
        return metahost::kExitOk;
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        metahost::usage_error(parse_error_text(e, command), command);
        return metahost::kExitUsage;
    }
    // import and list take what the parser does not know, to name it here.
    if ((command == imp || command == list) && !command->remaining().empty()) {
        metahost::usage_error(extras_text(first, command->remaining()), command);
        return metahost::kExitUsage;
    }
    std::string why;
    // Options that only workers have imply them.
    for (const char* worker_option : {"--timeout", "--sandbox", "--max-memory"}) {
        if (imp != nullptr && imp->count(worker_option) > 0) import.isolate = true;
    }

    const metahost::InstallLayout layout = metahost::current_layout();
    metahost::prepend_data_dir(layout.share_dir);

    // The output file is opened while standard output is still the real one.
    FILE* listing = nullptr;
    if (imp != nullptr && *imp && import.output_file) {
        listing = metahost::open_output_file(*import.output_file, import.paths, why);
        if (listing == nullptr) {
            std::fprintf(stderr, "metahost: %s\n", metahost::printable(why).c_str());
            return metahost::kExitUsage;
        }
    }
    if (!apply_configuration(*c)) return metahost::kExitUsage;
    const int plugin_target = plugin_output_target(*c, why);
    if (plugin_target < 0) {
        std::fprintf(stderr, "metahost: %s\n", metahost::printable(why).c_str());
        return metahost::kExitUsage;
    }
    FILE* out = metahost::route_plugin_stdout(plugin_target);
    if (common.plugin_output_discarded()) host_set_diagnostics_discarded(1);
    if (list != nullptr && *list) return metahost::list_command(common, layout, out);
    if (chk != nullptr && *chk) return metahost::check_command(common, c->check, layout, out);
    if (const auto rc = metahost::index::run_index_commands(c->index_cli, common, layout, out)) return *rc;
    if (wat != nullptr && *wat) {
        if (c->watch.paths.empty()) {
            metahost::usage_error("watch needs at least one PATH, or roots in its configuration file", wat);
            return metahost::kExitUsage;
        }
        return metahost::watch_command(common, c->watch, layout, out);
    }
    return metahost::import_command(common, import, layout, listing != nullptr ? listing : out);
}

}  // namespace

int main(int argc, char** argv) {
    ensure_standard_descriptors();
    tune_allocator();
    try {
        return run(argc, argv);
    } catch (...) {
        const metahost::ThrownError e = metahost::describe_current_exception();
        std::fprintf(stderr, "metahost: stopped by an internal error: %s: %s\n", e.name.c_str(), e.reason.c_str());
        return metahost::kExitFailure;
    }
}
