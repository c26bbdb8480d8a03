// The plug-in frame: factory, instance record, COM-style reference counting
// and interface lookup, and the interface table. Compiled unchanged into
// every importer; the importer supplies GetMetadataForFile and its factory
// identifier text (PLUGIN_FACTORY_ID).
//
// Threads: nothing here locks. Calls that change one instance's count must
// not overlap; different instances share only the read-only table.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "importer_frame.h"

#ifndef PLUGIN_FACTORY_ID
#error "PLUGIN_FACTORY_ID must name the importer's factory identifier"
#endif

static_assert(std::is_standard_layout_v<MetadataImporterPluginType>);
static_assert(offsetof(MetadataImporterPluginType, conduitInterface) == 0,
              "the record must start with its interface pointer");

namespace {

// The importer's one interface table; read-only and shared by all instances.
const ImporterInterfaceTable testInterfaceFtbl = {
    nullptr,  // _reserved
    // QueryInterface: the host keeps `ppv`'s storage; callable on any thread,
    // but not overlapping another count change of the same instance.
    MetadataImporterQueryInterface,
    // AddRef / Release: change the plain counter; same rule as above. The
    // last Release frees the record.
    MetadataImporterPluginAddRef,
    MetadataImporterPluginRelease,
    // ImportFile: the host owns `attributes` and both strings for the whole
    // call; may run on any thread, for different files at once.
    GetMetadataForFile,
};

MetadataImporterPluginType* record(void* thisInstance) {
    return static_cast<MetadataImporterPluginType*>(thisInstance);
}

}  // namespace

void* MetadataImporterPluginFactory(void* /*allocator*/, HostObject* typeID) {
    if (!host_equal(typeID, host_uuid_constant(ImporterTypeID))) {
        return nullptr;
    }
    HostObject* uuid = host_uuid_from_text(host_string_constant(PLUGIN_FACTORY_ID));
    if (uuid == nullptr) {
        return nullptr;  // the host could not make the identifier: no instance
    }
    MetadataImporterPluginType* result = AllocMetadataImporterPluginType(uuid);
    host_release(uuid);  // a new instance holds its own reference
    return result;
}

MetadataImporterPluginType* AllocMetadataImporterPluginType(HostObject* inFactoryID) {
    auto* theNewInstance = static_cast<MetadataImporterPluginType*>(std::malloc(sizeof(MetadataImporterPluginType)));
    if (theNewInstance == nullptr) {
        return nullptr;
    }
    std::memset(theNewInstance, 0, sizeof(MetadataImporterPluginType));
    theNewInstance->conduitInterface = &testInterfaceFtbl;
    theNewInstance->factoryID = host_retain(inFactoryID);
    host_instance_opened(inFactoryID);
    theNewInstance->refCount = 1;
    return theNewInstance;
}

void DeallocMetadataImporterPluginType(MetadataImporterPluginType* thisInstance) {
    HostObject* theFactoryID = thisInstance->factoryID;
    std::free(thisInstance);  // the record is gone before the host hears of it
    if (theFactoryID != nullptr) {
        host_instance_closed(theFactoryID);
        host_release(theFactoryID);
    }
}

HRESULT MetadataImporterQueryInterface(void* thisInstance, UUIDBytes iid, void** ppv) {
    HostObject* interfaceID = host_uuid_from_bytes(iid);
    if (interfaceID != nullptr && (host_equal(interfaceID, host_uuid_constant(ImporterInterfaceID)) ||
                                   host_equal(interfaceID, host_uuid_constant(IUnknownID)))) {
        record(thisInstance)->conduitInterface->AddRef(thisInstance);
        *ppv = thisInstance;
        host_release(interfaceID);
        return S_OK;
    }
    *ppv = nullptr;
    host_release(interfaceID);
    return E_NOINTERFACE;
}

ULONG MetadataImporterPluginAddRef(void* thisInstance) {
    MetadataImporterPluginType* self = record(thisInstance);
    self->refCount += 1;
    return self->refCount;
}

ULONG MetadataImporterPluginRelease(void* thisInstance) {
    MetadataImporterPluginType* self = record(thisInstance);
    self->refCount -= 1;
    if (self->refCount == 0) {
        DeallocMetadataImporterPluginType(self);
        return 0;
    }
    return self->refCount;
}
