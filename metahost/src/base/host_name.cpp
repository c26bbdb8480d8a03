/*
 * Reads the name into a zeroed buffer whose last byte stays zero, so a truncated one still ends.
 */
#include "base/host_name.h"

#include <unistd.h>

namespace metahost {

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

}  // namespace metahost
