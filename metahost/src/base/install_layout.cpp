/*
 * Derives the program's directories from the link /proc/self/exe: its directory gives the prefix,
 * and the configured install directories are resolved against that. current_layout gathers the
 * results, which plugin_search_path and prepend_data_dir then take as arguments. A build tree
 * replaces the share directory and adds a plug-in directory.
 */
#include "base/install_layout.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace metahost {

namespace {

// Empty when the link cannot be read; module_directory then answers empty too, and current_layout
// skips the build tree test.
std::string self_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// Walks up from the program's directory once per component of the install
// bindir ("bin" gives one step) to reach the prefix.
fs::path prefix_of(const fs::path& exe_dir) {
    fs::path prefix = exe_dir;
    for (const auto& part : fs::path(METAHOST_INSTALL_BINDIR)) {
        // A trailing slash gives an empty part and "." names no level, so neither takes a step. A
        // bindir of "usr/bin" takes two: /opt/usr/bin becomes /opt.
        if (!part.empty() && part != ".") prefix = prefix.parent_path();
    }
    return prefix;
}

fs::path under(const fs::path& prefix, const char* dir) {
    const fs::path d(dir);
    return d.is_absolute() ? d : prefix / d;
}

}  // namespace

InstallLayout current_layout() {
    InstallLayout layout;
    layout.executable = self_executable();
    const fs::path exe_dir = fs::path(layout.executable).parent_path();
    const fs::path prefix = prefix_of(exe_dir);
    layout.installed_plugins = under(prefix, METAHOST_INSTALL_PLUGIN_DIR).lexically_normal().string();
    layout.share_dir = under(prefix, METAHOST_INSTALL_DATADIR).lexically_normal().string();
    // A build tree is recognised by its CMake cache beside bin/.
    const fs::path build_root = exe_dir.parent_path();
    std::error_code ec;
    // With the error code, a failed test counts as no build tree instead of throwing.
    if (!layout.executable.empty() && fs::exists(build_root / "CMakeCache.txt", ec)) {
        layout.build_plugins = (build_root / "plugins").lexically_normal().string();
        layout.share_dir = (build_root / "share").lexically_normal().string();
    }
    return layout;
}

std::string module_directory() {
    const std::string executable = self_executable();
    if (executable.empty()) return {};
    return under(prefix_of(fs::path(executable).parent_path()), METAHOST_MODULE_SUBDIR).lexically_normal().string();
}

std::vector<std::string> plugin_search_path(const std::vector<std::string>& option_dirs, const char* env_path,
                                            const InstallLayout& layout) {
    std::vector<std::string> dirs(option_dirs.begin(), option_dirs.end());
    if (env_path != nullptr) {
        std::string_view rest(env_path);
        while (!rest.empty()) {
            // "/a::/b" gives "/a", an empty entry that is skipped, and "/b"; the last entry has no
            // colon and ends the loop.
            const size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) dirs.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (!layout.installed_plugins.empty()) dirs.push_back(layout.installed_plugins);
    if (!layout.build_plugins.empty()) dirs.push_back(layout.build_plugins);
    return dirs;
}

void prepend_data_dir(const std::string& share_dir) {
    if (share_dir.empty()) return;
    const char* current = std::getenv("XDG_DATA_DIRS");
    std::string rest = current != nullptr && *current != '\0' ? current : "/usr/local/share:/usr/share";
    // Already first, so a repeated call adds nothing. The colon keeps /opt/share from matching
    // /opt/share2.
    if (rest == share_dir || rest.starts_with(share_dir + ":")) return;
    ::setenv("XDG_DATA_DIRS", (share_dir + ":" + rest).c_str(), 1);
}

}  // namespace metahost
