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

// The 16 bytes of UUID text (8-4-4-4-12 hexadecimal digits), read at compile
// time so that each identifier is written once, as text. Text that is not a
// UUID does not compile.
constexpr UUIDBytes uuid_bytes_from_text(const char (&text)[37]) {
    auto digit = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        throw "not a hexadecimal digit";
    };
    UUIDBytes out{};
    size_t at = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at] != '-') throw "not 8-4-4-4-12";
            ++at;
        }
        out.bytes[i] = static_cast<uint8_t>(digit(text[at]) << 4 | digit(text[at + 1]));
        at += 2;
    }
    return out;
}

// The plug-in type the factory serves; registration manifests name it too.
inline constexpr char kImporterTypeText[] = "8B08C4BF-415B-11D8-B3F9-0003936726FC";
inline constexpr UUIDBytes ImporterTypeID = uuid_bytes_from_text(kImporterTypeText);
// The importer interface.
inline constexpr UUIDBytes ImporterInterfaceID = uuid_bytes_from_text("6EBC27C4-899C-11D8-84AE-0003936726FC");
// COM's base interface.
inline constexpr UUIDBytes IUnknownID = uuid_bytes_from_text("00000000-0000-0000-C000-000000000046");
