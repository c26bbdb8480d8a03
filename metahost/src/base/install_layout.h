// Where this program lives and, from that, where its plug-ins and its MIME
// data are: the same binary works from the build tree and once installed.
#pragma once

#include <string>
#include <vector>

namespace metahost {

struct InstallLayout {
    std::string executable;        // the running program (from /proc/self/exe)
    std::string installed_plugins; // <prefix>/lib/metahost/importers
    std::string share_dir;         // <prefix>/share, or <build>/share in the build tree
    std::string build_plugins;     // <build>/plugins when run from the build tree, else empty
};

// Computes the layout of the running program.
InstallLayout current_layout();

// Where metahost's own modules are (private_module.h): <prefix>/lib/metahost
// of the running program's prefix, which in the build tree is the build
// tree itself.
std::string module_directory();

// The plug-in search path, in order: the --plugins directories, then the
// colon-separated entries of `env_path` (METAHOST_PLUGIN_PATH), then the
// installed location, then the build tree's plug-in directory.
std::vector<std::string> plugin_search_path(const std::vector<std::string>& option_dirs, const char* env_path,
                                            const InstallLayout& layout);

// Puts `share_dir` first in XDG_DATA_DIRS (keeping what is there, or the
// standard /usr/local/share:/usr/share), so the desktop MIME database also
// reads the project's own types. Must run before the first GIO call and
// before any thread starts.
void prepend_data_dir(const std::string& share_dir);

}  // namespace metahost
