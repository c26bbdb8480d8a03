/*
 * Opens a plug-in's shared library, obtains its importer interface from the factory and releases
 * it all again. load must have succeeded before import is called, since import uses interface_
 * unchecked. load and unload take the lock but import does not, so callers must keep unload from
 * overlapping a running import.
 */
#include "importer_module.h"

#include <dlfcn.h>

#include "host/importer_interface.h"

namespace metahost {

namespace {

// An instance begins with a pointer to its function table, hence the read through a pointer to a
// pointer.
const ImporterInterfaceTable* table_of(void* instance) {
    return *static_cast<const ImporterInterfaceTable* const*>(instance);
}

}  // namespace

ImporterModule::~ImporterModule() { unload(); }

// The module is tried once; later calls repeat the remembered answer and reason. unload does not
// reset tried_, so an unloaded module is not opened again.
bool ImporterModule::load(std::string* reason) {
    std::lock_guard guard(lock_);
    if (!tried_) {
        tried_ = true;
        loaded_ = load_locked(failure_);
    }
    if (!loaded_ && reason != nullptr) *reason = failure_;
    return loaded_;
}

// On failure, whatever was already obtained stays in the members, and unload releases it later.
bool ImporterModule::load_locked(std::string& reason) {
    // Clears any older error, so that the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of an import;
    // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded later.
    handle_ = dlopen(manifest_.module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        reason = why != nullptr ? why : "the module cannot be opened";
        return false;
    }
    auto factory = reinterpret_cast<MetadataImporterFactoryFunction>(dlsym(handle_, manifest_.factory_function.c_str()));
    if (factory == nullptr) {
        reason = "no factory function " + manifest_.factory_function + " in " + manifest_.module_path;
        return false;
    }
    // Taken before the factory runs, as the baseline for unload's leak count.
    instances_before_ = host_instance_count(manifest_.factory_id);
    instance_ = factory(nullptr, host_uuid_constant(ImporterTypeID));
    if (instance_ == nullptr) {
        reason = "the factory made no instance for the importer type";
        return false;
    }
    void* iface = nullptr;
    if (table_of(instance_)->QueryInterface(instance_, ImporterInterfaceID, &iface) != S_OK || iface == nullptr) {
        reason = "the instance has no importer interface";
        return false;
    }
    interface_ = iface;
    return true;
}

Boolean ImporterModule::import(HostObject* attributes, HostObject* contentType, HostObject* path) const {
    return table_of(interface_)->ImportFile(interface_, attributes, contentType, path);
}

std::optional<std::string> ImporterModule::unload() {
    std::lock_guard guard(lock_);
    std::optional<std::string> fault;
    const bool had_instance = instance_ != nullptr;
    // Both releases run code inside the module, so they must come before dlclose.
    if (interface_ != nullptr) table_of(interface_)->Release(interface_);
    if (instance_ != nullptr) table_of(instance_)->Release(instance_);
    // Cleared so that a second unload, such as the destructor's, releases nothing twice.
    interface_ = instance_ = nullptr;
    if (had_instance) {
        // With 2 instances before loading and 3 now, 1 is still alive and is reported.
        const int64_t alive = host_instance_count(manifest_.factory_id) - instances_before_;
        if (alive > 0) {
            fault = std::to_string(alive) + (alive == 1 ? " instance" : " instances") +
                    " still alive after the host released its references";
        }
    }
    if (handle_ != nullptr) {
        // A module that left instances alive stays mapped: their tables point into it.
        if (!fault) dlclose(handle_);
        handle_ = nullptr;
    }
    loaded_ = false;
    return fault;
}

}  // namespace metahost
