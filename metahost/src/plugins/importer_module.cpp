/*
 * Opens a plug-in's module, has its factory make one instance and asks that for the importer
 * interface, then releases it all on unload. load() and unload() change this state under the lock,
 * while import() reads the interface pointer without it, so a load must have succeeded before an
 * import and unload() must come after the last one. A load that fails partway leaves the handle
 * and any instance in place for unload(), which the destructor also runs.
 */
#include "plugins/importer_module.h"

#include <dlfcn.h>

#include <utility>

#include "host/importer_interface.h"
#include "plugins/plugin_call.h"
#include "base/regular_file.h"

namespace metahost {

namespace {

// An instance starts with a pointer to its function table, so the first word at its address is
// read as that pointer.
const ImporterInterfaceTable* table_of(void* instance) {
    return *static_cast<const ImporterInterfaceTable* const*>(instance);
}

}  // namespace

ImporterModule::~ImporterModule() { unload(); }

bool ImporterModule::load(std::string* reason) {
    std::lock_guard guard(lock_);
    // A failure is remembered along with its reason, so a module that does not load is tried once
    // and not again for each file.
    if (!tried_) {
        tried_ = true;
        loaded_ = load_locked(failure_);
    }
    if (!loaded_ && reason != nullptr) *reason = failure_;
    return loaded_;
}

bool ImporterModule::load_locked(std::string& reason) {
    handle_ = open_regular_module(manifest_.module_path, RTLD_NOW | RTLD_LOCAL, reason);
    if (handle_ == nullptr) return false;
    auto factory = reinterpret_cast<MetadataImporterFactoryFunction>(dlsym(handle_, kFactoryFunctionName));
    if (factory == nullptr) {
        reason = std::string("no factory function ") + kFactoryFunctionName + " in " + manifest_.module_path;
        return false;
    }
    // Taken before the factory runs, as the baseline for both the registration check below and the
    // count of survivors in unload().
    instances_before_ = host_instance_count(manifest_.factory_id);
    void* iface = nullptr;
    HRESULT found = E_NOINTERFACE;
    // Both calls run plug-in code. instance_ is assigned before the interface is asked for, so an
    // instance whose QueryInterface throws is still released by unload().
    const PluginCall call = call_plugin([&] {
        instance_ = factory(nullptr, host_uuid_constant(ImporterTypeID));
        if (instance_ != nullptr) found = table_of(instance_)->QueryInterface(instance_, ImporterInterfaceID, &iface);
    });
    if (call.thrown) {
        reason = (call.thrown->raised ? "the factory raised " : "the factory threw ") + call.thrown->name + ": " +
                 call.thrown->reason;
        return false;
    }
    if (call.scopes_left_open > 0) {
        reason = "the factory returned with " + scopes_left_open_text(call.scopes_left_open);
        return false;
    }
    if (instance_ == nullptr) {
        reason = "the factory made no instance for the importer type";
        return false;
    }
    // Live instances are counted by factory identifier: one that the registry
    // does not count under the manifest's identifier could not be accounted for.
    if (host_instance_count(manifest_.factory_id) <= instances_before_) {
        reason = "the factory's instance is not registered under the factory id " + manifest_.factory_id_text;
        return false;
    }
    if (found != S_OK || iface == nullptr) {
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
    // Emptied before releasing, so that a second unload(), such as the destructor's after an
    // explicit one, releases nothing twice.
    void* const iface = std::exchange(interface_, nullptr);
    void* const instance = std::exchange(instance_, nullptr);
    const PluginCall call = call_plugin([&] {
        if (iface != nullptr) table_of(iface)->Release(iface);
        if (instance != nullptr) table_of(instance)->Release(instance);
    });
    if (call.thrown) {
        fault = "releasing its instance threw " + call.thrown->name + ": " + call.thrown->reason;
    } else if (had_instance) {
        // With 2 instances before loading and 3 now, 1 is still alive.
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
