// Where the index lives: --db LOCATION, else METAHOST_DB, else
// $XDG_DATA_HOME/metahost/index.db, else ~/.local/share/metahost/index.db.
// A location is a path (an SQLite file) or names another store
// (store_backends.h).
#pragma once

#include <optional>
#include <string>

#include "index/store_backends.h"

namespace metahost::index {

// An index's location and the store that keeps it.
struct StoreLocation {
    const StoreBackend* backend = nullptr;
    std::string text;  // as given
    std::string source;  // whose rows it reads and writes; empty: this host's
    // The name of that source: `source`, else the host name.
    std::string own_source() const;
    // The location as messages show it.
    std::string described() const { return backend->describe(text); }
};

// The store `text` names. Throws IndexError for a URL whose scheme no store
// takes.
StoreLocation store_location(const std::string& text);

// The index for these settings (`xdg_data_home`, `home`: the environment's,
// null when unset or empty).
StoreLocation index_location(const std::optional<std::string>& option, const char* env_db, const char* xdg_data_home,
                             const char* home);
// The same from this process's environment, for `source` (--source; none:
// this host's).
StoreLocation index_location(const std::optional<std::string>& option,
                             const std::optional<std::string>& source = std::nullopt);

// Makes the missing directories above `file`, each with mode 0700. Throws
// IndexError naming the directory that could not be made.
void make_index_directory(const std::string& file);

// `path` made absolute against the current directory without resolving
// links: "." components, repeated and trailing slashes dropped, and ".."
// taking off the component before it (as the path reads, not as links lead).
std::string absolute_path(const std::string& path);

}  // namespace metahost::index
