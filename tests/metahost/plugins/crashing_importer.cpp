// A test importer that crashes on a file saying "segv" and aborts on one
// saying "abort"; it imports anything else.
#include <csignal>
#include <cstdlib>

#include "file_text.h"
#include "importer_frame.h"

Boolean GetMetadataForFile(void*, HostObject* attributes, HostObject*, HostObject* pathToFile) {
    const std::string order = testplugin::first_line(testplugin::file_text(pathToFile));
    if (order == "segv") std::raise(SIGSEGV);
    if (order == "abort") std::abort();
    return testplugin::imported(attributes, "crashing_importer");
}
