/*
 * Reads the user's key file and fills in what the command line left open. apply_config_file()
 * finds the path, has read_config_file() parse and check the whole file, then copies over only the
 * values still unset. A missing file is no error, while an unknown key, a bad path or a syntax
 * error throws ConfigError before any of the command's values change.
 */
#include "cli/config_file.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "engine/exclude_rules.h"
#include "index/store_backends.h"
#include "base/small_file.h"

namespace metahost {

namespace {

constexpr char kGroup[] = "index";
constexpr size_t kMostConfigBytes = size_t{1} << 20;

struct FreeKeyFile {
    void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
struct FreeStrv {
    void operator()(gchar** v) const { g_strfreev(v); }
};
struct FreeError {
    void operator()(GError* e) const { g_error_free(e); }
};
using KeyFile = std::unique_ptr<GKeyFile, FreeKeyFile>;
using Strv = std::unique_ptr<gchar*, FreeStrv>;
using Error = std::unique_ptr<GError, FreeError>;

[[noreturn]] void fail(const std::string& path, const std::string& why) { throw ConfigError(path + ": " + why); }

// "~/..." under the home directory; other paths must be absolute.
std::string expand_path(const std::string& path, const char* key, const std::string& value) {
    // With HOME=/home/u, "~/music" keeps its slash through substr(1) and becomes /home/u/music. A
    // lone "~" or "~name/x" does not match and is refused below, as is an empty value.
    if (value.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') fail(path, std::string(key) + ": ~/ needs HOME to be set");
        return std::string(home) + value.substr(1);
    }
    if (!value.starts_with('/')) fail(path, std::string(key) + ": '" + value + "' is neither absolute nor under ~/");
    return value;
}

// An absent key gives nullopt, a key without items an empty list. Empty items are dropped: "a;;b"
// gives a and b.
std::optional<std::vector<std::string>> list_of(GKeyFile* file, const char* key) {
    if (!g_key_file_has_key(file, kGroup, key, nullptr)) return std::nullopt;
    gsize n = 0;
    const Strv items(g_key_file_get_string_list(file, kGroup, key, &n, nullptr));
    std::vector<std::string> out;
    for (gsize i = 0; i < n; ++i) {
        if (items.get()[i][0] != '\0') out.emplace_back(items.get()[i]);
    }
    return out;
}

std::optional<std::string> text_of(GKeyFile* file, const char* key) {
    if (!g_key_file_has_key(file, kGroup, key, nullptr)) return std::nullopt;
    const std::unique_ptr<gchar, decltype(&g_free)> value(g_key_file_get_string(file, kGroup, key, nullptr), g_free);
    return value ? std::optional<std::string>(value.get()) : std::nullopt;
}

// Only the known group and keys: a misspelt one would be ignored silently.
void check_known(const std::string& path, GKeyFile* file) {
    static constexpr const char* kKeys[] = {"roots", "exclude", "one_file_system", "plugin_output", "db"};
    gsize groups = 0;
    const Strv names(g_key_file_get_groups(file, &groups));
    for (gsize i = 0; i < groups; ++i) {
        if (std::string(names.get()[i]) != kGroup) fail(path, std::string("unknown group [") + names.get()[i] + "]");
    }
    gsize n = 0;
    // A file without the group yields a null array and leaves `n` at 0, so an empty file passes.
    const Strv keys(g_key_file_get_keys(file, kGroup, &n, nullptr));
    for (gsize i = 0; i < n; ++i) {
        bool known = false;
        for (const char* k : kKeys) known = known || std::string(keys.get()[i]) == k;
        if (!known) fail(path, std::string("unknown key ") + keys.get()[i] + " (known: roots, exclude, "
                                                                   "one_file_system, plugin_output, db)");
    }
}

}  // namespace

std::string config_file_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/metahost/config";
    const char* home = std::getenv("HOME");
    // The empty path means there is no place to look; read_config_file() treats it like a missing
    // file.
    if (home == nullptr || *home == '\0') return {};
    return std::string(home) + "/.config/metahost/config";
}

ConfigFile read_config_file(const std::string& path) {
    ConfigFile config;
    struct stat st{};
    // Only ENOENT counts as no file. After any other stat() failure the read is still tried, so
    // that its reason can be reported.
    if (path.empty() || (::stat(path.c_str(), &st) != 0 && errno == ENOENT)) return config;
    std::string text, reason;
    if (!read_small_file(path, kMostConfigBytes, text, reason)) fail(path, reason);
    const KeyFile file(g_key_file_new());
    GError* raw = nullptr;
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, &raw)) {
        // Takes ownership so that the GError is freed when fail() throws; its message has been
        // copied into the exception by then. After a successful load `raw` is still null and can
        // serve the boolean below.
        const Error error(raw);
        fail(path, error->message);
    }
    check_known(path, file.get());
    // A path that is set tells apply_config_file() that a file was read.
    config.path = path;
    if (auto roots = list_of(file.get(), "roots")) {
        for (const auto& r : *roots) config.roots.push_back(expand_path(path, "roots", r));
    }
    config.exclude = list_of(file.get(), "exclude");
    if (g_key_file_has_key(file.get(), kGroup, "one_file_system", nullptr)) {
        // GLib returns FALSE both for "false" and for a value it cannot parse; only the error
        // tells them apart.
        const bool value = g_key_file_get_boolean(file.get(), kGroup, "one_file_system", &raw);
        if (raw != nullptr) {
            const Error error(raw);
            fail(path, std::string("one_file_system: ") + error->message);
        }
        config.one_file_system = value;
    }
    config.plugin_output = text_of(file.get(), "plugin_output");
    // The two words are kept as they are; anything else is a file and follows the path rules.
    if (config.plugin_output && *config.plugin_output != "show" && *config.plugin_output != "discard") {
        config.plugin_output = expand_path(path, "plugin_output", *config.plugin_output);
    }
    if (auto db = text_of(file.get(), "db")) {
        // A server's location is kept as written; a path is the file's.
        config.db = index::names_local_files(*db) ? expand_path(path, "db", *db) : *db;
    }
    return config;
}

void apply_config_file(std::vector<std::string>& paths, std::optional<std::string>& db, WalkChoice& walk,
                       std::string* plugin_output) {
    const ConfigFile config = read_config_file(config_file_path());
    if (config.path.empty()) return;
    // Roots from the file are used only when the command line names no path; the two lists are not
    // merged.
    if (paths.empty()) paths = config.roots;
    if (walk.exclude.empty() && config.exclude) walk.exclude = *config.exclude;
    if (!walk.one_file_system && config.one_file_system) walk.one_file_system = *config.one_file_system;
    // The order for the index is the command line, then METAHOST_DB, then the file. A set but
    // empty variable counts as unset. When the variable decides, `db` stays empty here and is left
    // for the code that opens the index.
    const char* env_db = std::getenv("METAHOST_DB");
    if (!db && (env_db == nullptr || *env_db == '\0') && config.db) db = config.db;
    if (plugin_output != nullptr && config.plugin_output) *plugin_output = *config.plugin_output;
}

}  // namespace metahost
