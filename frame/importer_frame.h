// The functions every importer exports. The frame (main.cpp)
// defines all but GetMetadataForFile, which each importer supplies; the
// importer's factory identifier text comes in as PLUGIN_FACTORY_ID.
#pragma once

#include "host/host_services.h"
#include "host/importer_interface.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The instance record. The interface pointer comes first, so a pointer to
// the record is also a COM interface pointer (pointer to pointer to table).
struct MetadataImporterPluginType {
    const ImporterInterfaceTable* conduitInterface;
    HostObject* factoryID;  // one reference held by the record
    ULONG refCount;         // references held by the host; a plain counter
};

PLUGIN_EXPORT void* MetadataImporterPluginFactory(void* allocator, HostObject* typeID);
PLUGIN_EXPORT MetadataImporterPluginType* AllocMetadataImporterPluginType(HostObject* inFactoryID);
PLUGIN_EXPORT void DeallocMetadataImporterPluginType(MetadataImporterPluginType* thisInstance);
PLUGIN_EXPORT HRESULT MetadataImporterQueryInterface(void* thisInstance, UUIDBytes iid, void** ppv);
PLUGIN_EXPORT ULONG MetadataImporterPluginAddRef(void* thisInstance);
PLUGIN_EXPORT ULONG MetadataImporterPluginRelease(void* thisInstance);

// Supplied by the importer; stands in the table's ImportFile slot.
PLUGIN_EXPORT Boolean GetMetadataForFile(void* thisInterface, HostObject* attributes, HostObject* contentTypeUTI,
                                         HostObject* pathToFile);
