// A frame with one fault, chosen by FRAME_FAULT, for the tests of metahost
// check: each fault must fail its own conformance check.
//   1 the factory serves any type        4 AddRef answers the old count
//   2 QueryInterface refuses IUnknown    5 the last Release never unregisters
//   3 a refused lookup leaves ppv as is  6 factory calls share a live instance
//   7 the factory raises for a foreign type
//   8 QueryInterface for IUnknown never returns (the importer interface,
//     all a host asks for, is answered)
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "importer_frame.h"

namespace {

Boolean ImportNothing(void*, HostObject*, HostObject*, HostObject*) { return 0; }

const ImporterInterfaceTable kTable = {nullptr, MetadataImporterQueryInterface, MetadataImporterPluginAddRef,
                                       MetadataImporterPluginRelease, ImportNothing};

MetadataImporterPluginType* shared = nullptr;  // fault 6: the live instance

MetadataImporterPluginType* as_record(void* p) { return static_cast<MetadataImporterPluginType*>(p); }

bool same(UUIDBytes a, UUIDBytes b) { return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0; }

}  // namespace

Boolean GetMetadataForFile(void* self, HostObject* a, HostObject* t, HostObject* p) { return ImportNothing(self, a, t, p); }

void* MetadataImporterPluginFactory(void*, HostObject* typeID) {
    if (FRAME_FAULT == 7 && !host_equal(typeID, host_uuid_constant(ImporterTypeID))) {
        host_raise("WrongTypeError", "not the type this factory serves");
    }
    if (FRAME_FAULT != 1 && !host_equal(typeID, host_uuid_constant(ImporterTypeID))) return nullptr;
    if (FRAME_FAULT == 6 && shared != nullptr) {
        ++shared->refCount;
        return shared;
    }
    HostObject* id = host_uuid_from_text(host_string_constant(PLUGIN_FACTORY_ID));
    MetadataImporterPluginType* made = AllocMetadataImporterPluginType(id);
    host_release(id);
    if (FRAME_FAULT == 6) shared = made;
    return made;
}

MetadataImporterPluginType* AllocMetadataImporterPluginType(HostObject* inFactoryID) {
    auto* made = static_cast<MetadataImporterPluginType*>(std::calloc(1, sizeof(MetadataImporterPluginType)));
    made->conduitInterface = &kTable;
    made->factoryID = host_retain(inFactoryID);
    made->refCount = 1;
    host_instance_opened(inFactoryID);
    return made;
}

void DeallocMetadataImporterPluginType(MetadataImporterPluginType* thisInstance) {
    HostObject* id = thisInstance->factoryID;
    if (thisInstance == shared) shared = nullptr;
    std::free(thisInstance);
    if (FRAME_FAULT != 5) host_instance_closed(id);
    host_release(id);
}

HRESULT MetadataImporterQueryInterface(void* thisInstance, UUIDBytes iid, void** ppv) {
    if (FRAME_FAULT == 8 && same(iid, IUnknownID)) {
        for (;;) ::pause();
    }
    if (same(iid, ImporterInterfaceID) || (FRAME_FAULT != 2 && same(iid, IUnknownID))) {
        MetadataImporterPluginAddRef(thisInstance);
        *ppv = thisInstance;
        return S_OK;
    }
    if (FRAME_FAULT != 3) *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG MetadataImporterPluginAddRef(void* thisInstance) {
    const ULONG old = as_record(thisInstance)->refCount++;
    return FRAME_FAULT == 4 ? old : old + 1;
}

ULONG MetadataImporterPluginRelease(void* thisInstance) {
    const ULONG left = --as_record(thisInstance)->refCount;
    if (left == 0) DeallocMetadataImporterPluginType(as_record(thisInstance));
    return left;
}
