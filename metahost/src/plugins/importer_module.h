// One importer plug-in as the host drives it: the module is opened the first
// time it is needed, the factory is called with the importer type, the
// importer interface is asked for, and at unload every reference held is
// released and the instance registry is checked for instances left alive.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "host/host_services.h"
#include "plugins/manifest.h"

namespace metahost {

class ImporterModule {
public:
    explicit ImporterModule(ImporterManifest manifest) : manifest_(std::move(manifest)) {}
    ImporterModule(const ImporterModule&) = delete;
    ImporterModule& operator=(const ImporterModule&) = delete;
    ~ImporterModule();

    const ImporterManifest& manifest() const { return manifest_; }

    // Loads on the first call and answers the same afterwards; safe to call
    // from many threads (the instance is created once, under a lock). False
    // with the reason when the module, its factory or its interface fails.
    bool load(std::string* reason = nullptr);

    // The ImportFile slot of the loaded instance. Calls for different files
    // may overlap: the slot changes no reference count. A raised error
    // passes out of it.
    Boolean import(HostObject* attributes, HostObject* contentType, HostObject* path) const;

    // Releases every reference held (the factory's and the interface's),
    // then closes the module. Answers a fault when the instance registry still
    // counts instances of this plug-in's factory. Call with no import running.
    std::optional<std::string> unload();

private:
    bool load_locked(std::string& reason);

    ImporterManifest manifest_;
    std::mutex lock_;
    bool tried_ = false;
    bool loaded_ = false;
    std::string failure_;
    void* handle_ = nullptr;
    void* instance_ = nullptr;  // the factory's reference
    void* interface_ = nullptr; // the QueryInterface reference
    int64_t instances_before_ = 0;
};

}  // namespace metahost
