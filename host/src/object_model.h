// Internal layout of host objects and the hooks the library's units share.
// Not installed; plug-ins see only the opaque HostObject.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file_mapping.h"
#include "host/host_services.h"

struct HostObject {
    HostObject(HostKind k, bool isShared);
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;
    virtual ~HostObject();

    const HostKind kind;
    const bool shared;  // interned: never freed, retain and release change nothing
    // The live-count shard the object was counted in, so that its end is
    // counted there without a look at the thread's own.
    const uint8_t shard;
    std::atomic<uint32_t> refs{1};
};

namespace host::detail {

struct UUIDObject final : HostObject {
    UUIDObject(const UUIDBytes& b, bool isShared) : HostObject(HostKindUUID, isShared), bytes(b) {}
    UUIDBytes bytes;
};

// A string's bytes, exactly as made (a file name may be no UTF-8), follow
// the object in its own allocation, terminated: one allocation a string.
struct StringObject final : HostObject {
    static StringObject* make(std::string_view bytes, bool validUtf8, bool isShared);
    // What make() took, given back whole.
    static void operator delete(void* memory) { ::operator delete(memory); }

    std::string_view bytes() const { return {c_str(), length}; }
    const char* c_str() const { return reinterpret_cast<const char*>(this + 1); }

    const size_t length;
    const bool validUtf8;

private:
    StringObject(size_t n, bool valid, bool isShared)
        : HostObject(HostKindString, isShared), length(n), validUtf8(valid) {}
};

struct NumberObject final : HostObject {
    explicit NumberObject(int64_t v) : HostObject(HostKindNumber, false), value(v) {}
    int64_t value;
};

struct ArrayObject final : HostObject {
    ArrayObject() : HostObject(HostKindArray, false) {}
    ~ArrayObject() override;
    std::vector<HostObject*> items;  // one reference each
};

struct DictObject final : HostObject {
    DictObject() : HostObject(HostKindDictionary, false) {}
    ~DictObject() override;
    std::vector<std::pair<HostObject*, HostObject*>> entries;  // insertion order, one reference each
    size_t find(std::string_view key) const;                   // index, or entries.size()
};

struct DataObject final : HostObject {
    DataObject() : HostObject(HostKindData, false) {}
    ~DataObject() override;
    uint8_t* buffer = nullptr;  // from the file-buffer pool or a mapping; null for an empty file
    size_t capacity = 0;
    size_t length = 0;
    FileMapping mapping;  // a large file's pages, when mapped
    std::string path;     // of a mapped file: named if it shrinks while mapped
    void (*return_counted)(uint64_t) = nullptr;  // the host's hook, when `counted` was taken from it
    uint64_t counted = 0;
};

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(const char* bytes, size_t length);

// Hands a new object to the calling thread's innermost release scope. With
// no scope open this is a programming error: it is reported and the process
// aborts rather than leak.
HostObject* adopt_into_scope(HostObject* object, const char* operation);

// Fatal misuse of the library (wrong kind of object, unbalanced scopes).
[[noreturn]] void misuse(const char* operation, const char* what);

template <typename T>
T* as(HostObject* object, HostKind kind, const char* operation) {
    if (object == nullptr || object->kind != kind) misuse(operation, "wrong or null object");
    return static_cast<T*>(object);
}
template <typename T>
const T* as(const HostObject* object, HostKind kind, const char* operation) {
    if (object == nullptr || object->kind != kind) misuse(operation, "wrong or null object");
    return static_cast<const T*>(object);
}

}  // namespace host::detail
