// The user's settings for unattended indexing: $XDG_CONFIG_HOME/metahost/config
// (else ~/.config/metahost/config), a key file in the desktop entry format:
//
//   [index]
//   roots=~/Documents;~/Projects
//   exclude=*.iso;node_modules
//   one_file_system=true
//   plugin_output=discard
//   db=~/.local/share/metahost/index.db
//
// Lists are separated by ';'. Paths are absolute or begin with "~/".
// Options given on the command line win over the file.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace metahost {

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ConfigFile {
    std::string path;  // the file read; empty when there is none
    std::vector<std::string> roots;
    std::optional<std::vector<std::string>> exclude;
    std::optional<bool> one_file_system;
    std::optional<std::string> plugin_output;
    std::optional<std::string> db;
};

struct WalkChoice;

// Fills in what the command line left unset from the configuration file:
// the roots when no PATH was given, the excludes when no --exclude was,
// --one-file-system, the index when neither --db nor METAHOST_DB names one,
// and where plug-in output goes when `plugin_output` is given (no
// --plugin-output was). Throws ConfigError.
void apply_config_file(std::vector<std::string>& paths, std::optional<std::string>& db, WalkChoice& walk,
                       std::string* plugin_output);

// Where the configuration file is looked for, from the environment.
std::string config_file_path();

// The settings in the file at `path`; all unset when it does not exist.
// Throws ConfigError naming the file, the line where the parser says, and
// the reason (not a key file, an unknown group or key, a bad value).
ConfigFile read_config_file(const std::string& path);

}  // namespace metahost
