// The binary contract between the metadata host and an importer plug-in: the
// shared scalar types, the importer interface table and the identifiers.
// Both the host program and the plug-in frame include this header; its
// layout is fixed because the host calls the table's slots by position.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t HRESULT;   // 0 is success
typedef uint32_t ULONG;    // reference counts
typedef uint8_t Boolean;   // 1 true, 0 false

// The 16 bytes of a UUID in text order; passed by value across the table.
struct UUIDBytes {
    uint8_t bytes[16];
};

typedef struct HostObject HostObject;  // any host object (see host_services.h)

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);

// The importer interface: four IUnknown slots, then the import slot.
struct ImporterInterfaceTable {
    void* _reserved;
    HRESULT (*QueryInterface)(void* thisInstance, UUIDBytes iid, void** ppv);
    ULONG (*AddRef)(void* thisInstance);
    ULONG (*Release)(void* thisInstance);
    Boolean (*ImportFile)(void* thisInterface, HostObject* attributes, HostObject* contentTypeUTI,
                          HostObject* pathToFile);
};
static_assert(sizeof(ImporterInterfaceTable) == 5 * sizeof(void*), "five pointer-sized slots");

// What the host holds: a pointer to a pointer to the table.
typedef const ImporterInterfaceTable* const* ImporterInterfacePtr;

// The exported factory: `allocator` is ignored, `typeID` is kept by the caller.
typedef void* (*MetadataImporterFactoryFunction)(void* allocator, HostObject* typeID);

inline constexpr char kFactoryFunctionName[] = "MetadataImporterPluginFactory";

// 8B08C4BF-415B-11D8-B3F9-0003936726FC: the plug-in type the factory serves.
inline constexpr UUIDBytes ImporterTypeID = {{0x8B, 0x08, 0xC4, 0xBF, 0x41, 0x5B, 0x11, 0xD8, 0xB3, 0xF9,
                                              0x00, 0x03, 0x93, 0x67, 0x26, 0xFC}};
// 6EBC27C4-899C-11D8-84AE-0003936726FC: the importer interface.
inline constexpr UUIDBytes ImporterInterfaceID = {{0x6E, 0xBC, 0x27, 0xC4, 0x89, 0x9C, 0x11, 0xD8, 0x84,
                                                   0xAE, 0x00, 0x03, 0x93, 0x67, 0x26, 0xFC}};
// 00000000-0000-0000-C000-000000000046: COM's base interface.
inline constexpr UUIDBytes IUnknownID = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x46}};
