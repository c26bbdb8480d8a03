// A test importer that never returns from a file saying "stall"; it imports
// anything else.
#include <unistd.h>

#include "file_text.h"
#include "importer_frame.h"

Boolean GetMetadataForFile(void*, HostObject* attributes, HostObject*, HostObject* pathToFile) {
    if (testplugin::first_line(testplugin::file_text(pathToFile)) == "stall") {
        for (;;) ::pause();
    }
    return testplugin::imported(attributes, "stalling_importer");
}
