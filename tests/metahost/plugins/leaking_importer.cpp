// A test importer that makes one more instance of itself at each import and
// never releases it: the host must report the instances left alive.
#include "file_text.h"
#include "importer_frame.h"

Boolean GetMetadataForFile(void*, HostObject* attributes, HostObject*, HostObject*) {
    HostObject* id = host_uuid_from_text(host_string_constant(PLUGIN_FACTORY_ID));
    AllocMetadataImporterPluginType(id);  // leaked on purpose
    host_release(id);
    return testplugin::imported(attributes, "leaking_importer");
}
