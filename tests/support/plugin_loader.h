// Test support: load an importer module the way a host does (dlopen, the
// factory by name, QueryInterface), and call its table.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "host/host_services.h"
#include "host/importer_interface.h"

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

    // The factory's instance for ImporterTypeID, or null.
    void* create() const { return factory_(nullptr, host_uuid_constant(ImporterTypeID)); }
    void* create(HostObject* typeID) const { return factory_(nullptr, typeID); }

private:
    void* handle_;
    MetadataImporterFactoryFunction factory_ = nullptr;
};

inline const ImporterInterfaceTable* table(void* instance) {
    return *static_cast<const ImporterInterfaceTable* const*>(instance);
}

// An importer instance obtained as a host obtains it: factory, then the
// importer interface; both references are released at the end.
class Importer {
public:
    explicit Importer(const LoadedPlugin& plugin) : instance_(plugin.create()) {
        if (instance_ == nullptr) throw std::runtime_error("factory answered null");
        void* iface = nullptr;
        if (table(instance_)->QueryInterface(instance_, ImporterInterfaceID, &iface) != S_OK) {
            table(instance_)->Release(instance_);
            throw std::runtime_error("no importer interface");
        }
        iface_ = iface;
    }
    Importer(const Importer&) = delete;
    Importer& operator=(const Importer&) = delete;
    ~Importer() {
        table(iface_)->Release(iface_);
        table(instance_)->Release(instance_);
    }

    // The ImportFile slot; a raised error passes out of it.
    Boolean import(HostObject* attributes, HostObject* contentType, HostObject* path) const {
        return table(iface_)->ImportFile(iface_, attributes, contentType, path);
    }

private:
    void* instance_;
    void* iface_ = nullptr;
};

}  // namespace testsupport
