// Where the index lives: --db FILE, else METAHOST_DB, else
// $XDG_DATA_HOME/metahost/index.db, else ~/.local/share/metahost/index.db.
#pragma once

#include <optional>
#include <string>

namespace metahost::index {

// The index file for these settings (`xdg_data_home`, `home`: the
// environment's, null when unset or empty).
std::string index_location(const std::optional<std::string>& option, const char* env_db, const char* xdg_data_home,
                           const char* home);
// The same from this process's environment.
std::string index_location(const std::optional<std::string>& option);

// Makes the missing directories above `file`, each with mode 0700. Throws
// IndexError naming the directory that could not be made.
void make_index_directory(const std::string& file);

// `path` made absolute against the current directory without resolving
// links: "." components, repeated and trailing slashes dropped, and ".."
// taking off the component before it (as the path reads, not as links lead).
std::string absolute_path(const std::string& path);

}  // namespace metahost::index
