// Placeholder import function until the reader lands.
#include "importer_frame.h"

PLUGIN_EXPORT int32_t extract_iff_info(HostObject* path, HostObject* attributes);

int32_t extract_iff_info(HostObject*, HostObject*) { return 0; }

Boolean GetMetadataForFile(void*, HostObject* attributes, HostObject*, HostObject* pathToFile) {
    return static_cast<Boolean>(extract_iff_info(pathToFile, attributes) & 0xFF);
}
