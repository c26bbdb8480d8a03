/*
 * Settles which index a command uses and prepares file paths for it. The shorter index_location
 * reads the environment and passes the values to the longer one, which takes the first usable
 * setting and lets store_location find a backend for it. The source is added afterwards and plays
 * no part in that choice. make_index_directory and absolute_path deal with plain paths, the first
 * relying on the second, and failures are thrown as IndexError.
 */
#include "index/index_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/host_name.h"
#include "index/index_store.h"

namespace metahost::index {

namespace {

// A variable set to the empty string counts as unset.
bool set(const char* value) { return value != nullptr && *value != '\0'; }

std::string home_directory(const char* home) {
    if (set(home)) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && set(pw->pw_dir)) return pw->pw_dir;
    throw IndexError("no home directory for the index (set HOME, XDG_DATA_HOME or METAHOST_DB, or give --db)");
}

}  // namespace

std::string StoreLocation::own_source() const { return source.empty() ? host_name() : source; }

StoreLocation store_location(const std::string& text) {
    // The first backend that recognises the text wins, so the order of the list matters.
    for (const StoreBackend& backend : store_backends()) {
        if (backend.recognises(text)) return {&backend, text, ""};
    }
    throw IndexError(text.substr(0, text.find("://") + 3) +
                     ": no index store of this metahost takes such a location (give a path, or postgresql://...)");
}

StoreLocation index_location(const std::optional<std::string>& option, const char* env_db, const char* xdg_data_home,
                             const char* home) {
    // An option that was given is taken even when empty, unlike the variables below.
    if (option) return store_location(*option);
    if (set(env_db)) return store_location(env_db);
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    if (set(xdg_data_home) && xdg_data_home[0] == '/') {
        return store_location(std::string(xdg_data_home) + "/metahost/index.db");
    }
    // The home directory is looked up only here, so a missing one is no error when an earlier
    // setting decides.
    return store_location(home_directory(home) + "/.local/share/metahost/index.db");
}

StoreLocation index_location(const std::optional<std::string>& option, const std::optional<std::string>& source) {
    StoreLocation location =
        index_location(option, std::getenv("METAHOST_DB"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (source) location.source = *source;
    return location;
}

void make_index_directory(const std::string& file) {
    const std::filesystem::path dir = std::filesystem::path(absolute_path(file)).parent_path();
    std::filesystem::path at;
    for (const auto& part : dir) {
        // For "/a/b/index.db" this tries "/", "/a" and "/a/b" in turn; EEXIST is the normal answer
        // for those already there, also when another process has just made one.
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
            throw IndexError(at.string() + ": cannot make the index's directory: " + std::strerror(errno));
        }
    }
}

std::string absolute_path(const std::string& path) {
    std::string base;
    if (path.empty() || path[0] != '/') {
        std::error_code ec;
        base = std::filesystem::current_path(ec).string();
        if (ec) throw IndexError("cannot tell the current directory: " + ec.message());
    }
    std::string out;
    // For an absolute path the base is empty and the result starts with "//"; the empty component
    // is dropped below.
    const std::string whole = base + "/" + path;
    size_t at = 0;
    while (at < whole.size()) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        const std::string_view part(whole.data() + at, end - at);
        if (part == "..") {
            // "/a/b" becomes "/a". With nothing left to take off, find_last_of gives npos and min
            // turns it into 0, so ".." at the root stays there.
            out.erase(std::min(out.size(), out.find_last_of('/')));
        } else if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        at = end + 1;
    }
    return out.empty() ? "/" : out;
}

}  // namespace metahost::index
