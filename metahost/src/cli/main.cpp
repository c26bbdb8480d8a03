// metahost: finds the importer plug-ins by their manifests, loads them and
// runs them on files.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "cli/command_context.h"
#include "cli/command_table.h"
#include "cli/command_line.h"
#include "cli/config_file.h"
#include "cli/shared_options.h"
#include "host/host_services.h"
#include "base/install_layout.h"
#include "isolation/isolation_worker.h"
#include "output/output.h"
#include "output/output_file.h"
#include "plugins/plugin_call.h"
#include "typing/sniff_worker.h"
#include "base/stdout_routing.h"
#include "isolation/worker_process.h"

namespace {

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

// The parser, with the commands whose names `wanted` takes (all: in
// help's order), and what runs the one that is chosen.
struct Parser {
    std::unique_ptr<CLI::App> app;
    metahost::CommandLine line;
    std::vector<std::pair<CLI::App*, metahost::CommandRun>> commands;
};

template <class Wanted>
std::unique_ptr<Parser> make_parser(const Wanted& wanted) {
    auto parser = std::make_unique<Parser>();
    parser->app = std::make_unique<CLI::App>(
        "metahost: finds the metadata importer plug-ins, loads them and runs them on files.", "metahost");
    CLI::App& app = *parser->app;
    app.formatter(metahost::help_formatter());
    app.require_subcommand(1);
    app.set_version_flag("--version", "metahost " METAHOST_VERSION, "Print the version and exit");
    app.footer("Run 'metahost help COMMAND' for a command's options.");
    for (const metahost::CommandRow& row : metahost::command_table()) {
        if (!wanted(row.name)) continue;
        CLI::App* command = app.add_subcommand(row.name, row.summary);
        parser->commands.emplace_back(command, row.add_options(*command, parser->line));
    }
    return parser;
}

// The descriptor that plug-ins print to, by --plugin-output; -1 with the
// reason when the file cannot be used.
int plugin_output_target(const metahost::CommandLine& line, std::string& why) {
    const std::string& where = line.common.plugin_output;
    if (where == "show") return STDERR_FILENO;
    if (where == "discard") {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        return null >= 0 ? null : STDERR_FILENO;
    }
    static const std::vector<std::string> none;
    FILE* file = metahost::open_append_file(where, line.setup.inputs != nullptr ? *line.setup.inputs : none, why);
    if (file == nullptr) {
        why = "--plugin-output: " + why;
        return -1;
    }
    return ::fileno(file);  // open until the end
}

// A command takes what the configuration file says where its command line
// is silent; false, with the reason said, when it cannot be read.
bool apply_configuration(metahost::CommandLine& line, const CLI::App& command) {
    if (!line.setup.configure) return true;
    try {
        line.setup.configure(command.count("--plugin-output") == 0 ? &line.common.plugin_output : nullptr);
        return true;
    } catch (const metahost::ConfigError& e) {
        metahost::usage_error(e.what(), &command);
        return false;
    }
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
    std::unique_ptr<Parser> parser = make_parser([&](const char* name) { return first == name; });
    if (parser->commands.empty()) {
        parser.reset();
        parser = make_parser([](const char*) { return true; });
    }
    CLI::App& app = *parser->app;
    metahost::CommandLine& line = parser->line;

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
    // What the parser does not know is named here, unless the command reads it.
    if (!line.setup.reads_words && !command->remaining().empty()) {
        metahost::usage_error(extras_text(first, command->remaining()), command);
        return metahost::kExitUsage;
    }

    const metahost::InstallLayout layout = metahost::current_layout();
    metahost::prepend_data_dir(layout.share_dir);

    // The output file is opened while standard output is still the real one.
    std::string why;
    FILE* listing = nullptr;
    if (line.setup.output_file != nullptr && *line.setup.output_file) {
        static const std::vector<std::string> none;
        listing = metahost::open_output_file(**line.setup.output_file,
                                             line.setup.inputs != nullptr ? *line.setup.inputs : none, why);
        if (listing == nullptr) {
            std::fprintf(stderr, "metahost: %s\n", metahost::printable(why).c_str());
            return metahost::kExitUsage;
        }
    }
    if (!apply_configuration(line, *command)) return metahost::kExitUsage;
    const int plugin_target = plugin_output_target(line, why);
    if (plugin_target < 0) {
        std::fprintf(stderr, "metahost: %s\n", metahost::printable(why).c_str());
        return metahost::kExitUsage;
    }
    FILE* out = metahost::route_plugin_stdout(plugin_target);
    if (line.common.plugin_output_discarded()) host_set_diagnostics_discarded(1);
    for (auto& [parsed, run_command] : parser->commands) {
        if (parsed != command) continue;
        metahost::CommandContext context(*command, line.common, layout, listing != nullptr ? listing : out);
        return run_command(context);
    }
    return metahost::kExitUsage;  // not reached: the parser took one of its commands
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
