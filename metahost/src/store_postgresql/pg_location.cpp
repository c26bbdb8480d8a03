/*
 * Lets libpq parse a location without connecting, and returns it unchanged unless it is unreadable
 * or carries a password.
 */
#include "store_postgresql/pg_location.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>

#include "index/index_store.h"

namespace metahost::index {

std::string checked_pg_location(const std::string& location) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(PQconninfoParse(location.c_str(), &error),
                                                                            PQconninfoFree);
    if (!options) {
        std::string why = error != nullptr ? error : "out of memory";
        // The message is libpq's allocation, copied into `why` before it is freed; freeing null
        // does nothing.
        PQfreemem(error);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        // The location is not repeated: it may hold a password libpq could not read apart.
        throw IndexError("the index's database location cannot be read: " + why);
    }
    // An entry with a null keyword ends the array. Parsing fills in no defaults, so a password
    // from the environment does not count here.
    for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) {
            throw IndexError("the index's database location holds a password, which others could read in the "
                             "process list; refused (put the password in ~/.pgpass, or in the file PGPASSFILE "
                             "names)");
        }
    }
    return location;
}

}  // namespace metahost::index
