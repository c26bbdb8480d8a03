// What every command's line holds beside the command's own options: the
// options all commands share, what is done for the command before it runs,
// and the exit statuses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace metahost {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CommonOptions {
    std::vector<std::string> plugin_dirs;  // --plugins, in order
    bool json = false;
    bool quiet = false;  // none of metahost's own messages but errors
    // Where what plug-ins print (and dump) goes: "show" (standard error),
    // "discard", or a file that it is appended to.
    std::string plugin_output = "show";
    bool plugin_output_discarded() const { return plugin_output == "discard"; }
};

// What is done for a command between reading its line and running it, as
// its options builder asks.
struct CommandSetup {
    // The paths it walks: no output file may be one of them.
    const std::vector<std::string>* inputs = nullptr;
    // -o FILE: the command's output goes there, opened before anything else.
    const std::optional<std::string>* output_file = nullptr;
    // Takes what the configuration file says where the line is silent
    // (`plugin_output` is null when --plugin-output was given). Throws
    // ConfigError.
    std::function<void(std::string* plugin_output)> configure;
    // The command reads the words the parser leaves itself; for any other
    // they are refused.
    bool reads_words = false;
};

// What the options builders fill in beside each command's own options.
struct CommandLine {
    CommonOptions common;
    CommandSetup setup;
};

}  // namespace metahost
