// Test support: load an importer module the way a host does (dlopen, the
// factory by name); support/importer.h makes an instance from its factory.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "host/host_services.h"
#include "host/importer_interface.h"
#include "support/importer.h"

namespace testsupport {

inline std::string plugin_path(const std::string& name) { return std::string(IMPORTERS_PLUGIN_DIR) + "/" + name + ".so"; }

class LoadedPlugin {
public:
    // `flags` as for dlopen; a host loads each module on its own (RTLD_LOCAL).
    explicit LoadedPlugin(const std::string& name, int flags = RTLD_NOW | RTLD_LOCAL)
        : handle_(dlopen(plugin_path(name).c_str(), flags)) {
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        factory_ = reinterpret_cast<MetadataImporterFactoryFunction>(dlsym(handle_, kFactoryFunctionName));
        if (factory_ == nullptr) throw std::runtime_error("no factory in " + name);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
    ~LoadedPlugin() { dlclose(handle_); }

    void* symbol(const char* name) const { return dlsym(handle_, name); }
    MetadataImporterFactoryFunction factory() const { return factory_; }

    // The factory's instance for ImporterTypeID, or null.
    void* create() const { return factory_(nullptr, host_uuid_constant(ImporterTypeID)); }
    void* create(HostObject* typeID) const { return factory_(nullptr, typeID); }

private:
    void* handle_;
    MetadataImporterFactoryFunction factory_ = nullptr;
};

}  // namespace testsupport
