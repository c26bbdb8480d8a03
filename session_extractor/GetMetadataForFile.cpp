// Placeholder import function until the notes reader lands.
#include "importer_frame.h"

Boolean GetMetadataForFile(void*, HostObject*, HostObject*, HostObject*) { return 0; }
