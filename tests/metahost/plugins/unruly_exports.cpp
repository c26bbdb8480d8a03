// The import function of a module whose internal C++ names are all exported.
#include <string>

#include "importer_frame.h"

namespace unruly {

std::string describe(HostObject* path) { return std::string("file ") + host_string_bytes(path, nullptr); }

}  // namespace unruly

Boolean GetMetadataForFile(void*, HostObject*, HostObject*, HostObject* pathToFile) {
    return unruly::describe(pathToFile).empty() ? 0 : 1;
}
