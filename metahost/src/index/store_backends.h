// The stores the index can live in, one row each: how a location names the
// store, the private module that holds it and the entry that opens it, and
// how a location is spelled in messages. Adding a store is its folder, its
// module and one row in kStoreBackends.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace metahost::index {

struct StoreBackend {
    const char* name;  // for messages: "SQLite"
    // Whether the index is files at the path the location names (made
    // absolute by a command that changes directory or compares paths).
    bool local_files;
    // Whether the index keeps the rows of several sources (machines), so
    // that --source may name another than this host.
    bool sources;
    // Whether `location` (as given to --db) names a store of this kind.
    bool (*recognises)(std::string_view location);
    // The private module and its entry (an OpenStoreFunction, store_module.h);
    // a null module: this metahost was built without the store.
    const char* module;
    const char* open_symbol;
    // `location` as messages show it (a password left out, say).
    std::string (*describe)(const std::string& location);
};

// Every store this metahost knows, the first that recognises a location
// taking it. SQLite is last: it takes every path.
std::span<const StoreBackend> store_backends();

// Whether the store that takes `location` keeps it in files at that path
// (false when no store takes it).
bool names_local_files(std::string_view location);

// Whether `location` begins with a URL scheme ("name://"); such a location
// is never a path.
bool has_url_scheme(std::string_view location);

}  // namespace metahost::index
