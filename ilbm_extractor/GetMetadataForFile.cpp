// The import function in the interface table's ImportFile slot. The file's
// bytes alone decide; the content type is not looked at.
#include "iffToTiff.h"

Boolean GetMetadataForFile(void*, HostObject* attributes, HostObject*, HostObject* pathToFile) {
    return static_cast<Boolean>(extract_iff_info(pathToFile, attributes) & 0xFF);
}
