// A test module whose factory misbehaves as METAHOST_TEST_FACTORY says:
// "raise" (host_raise), "throw-std", "throw-int", or "open-scope" (returns
// no instance with a release scope of its own left open). It has no frame:
// it never makes an instance.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/host_services.h"
#include "host/importer_interface.h"

extern "C" __attribute__((visibility("default"))) void* MetadataImporterPluginFactory(void*, HostObject*) {
    const char* how = std::getenv("METAHOST_TEST_FACTORY");
    const std::string order = how != nullptr ? how : "";
    if (order == "raise") host_raise("FactoryError", "the factory raised");
    if (order == "throw-std") throw std::runtime_error("the factory threw");
    if (order == "throw-int") throw 7;
    if (order == "open-scope") host_release_scope();
    return nullptr;
}
