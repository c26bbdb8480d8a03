// Test support: an importer instance obtained as a host obtains it (factory,
// then the importer interface), from a loaded module's factory or from the
// frame linked into a fuzz target. Both references are released at the end.
#pragma once

#include <stdexcept>

#include "host/host_services.h"
#include "host/importer_interface.h"

namespace testsupport {

inline const ImporterInterfaceTable* table(void* instance) {
    return *static_cast<const ImporterInterfaceTable* const*>(instance);
}

class Importer {
public:
    explicit Importer(MetadataImporterFactoryFunction factory)
        : instance_(factory(nullptr, host_uuid_constant(ImporterTypeID))) {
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
