// Mutable arrays and attribute dictionaries. Both keep their own reference
// to everything added to them. A dictionary belongs to one import call at a
// time, so it takes no lock.
#include "object_model.h"

using host::detail::ArrayObject;
using host::detail::as;
using host::detail::DictObject;
using host::detail::StringObject;

// Keeps array items and dictionary pairs in vectors of owned pointers: insertion retains, and the
// destructors release once per stored slot, so a value added twice is released twice. The exported
// calls pass an existing array or dictionary through `as` with the expected kind before touching
// its vector. Both dictionary writers go through `put`, which shares the linear search `find` with
// `host_dict_get`.
ArrayObject::~ArrayObject() {
    for (HostObject* item : items) host_release(item);
}

DictObject::~DictObject() {
    for (auto& [key, value] : entries) {
        host_release(key);
        host_release(value);
    }
}

// Answers the entry count when the key is absent, so callers compare the result with the size
// before indexing. The cast relies on `put` having checked that every key is a string.
size_t DictObject::find(std::string_view key) const {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (static_cast<const StringObject*>(entries[i].first)->bytes() == key) return i;
    }
    return entries.size();
}

HostObject* host_array_new(uint32_t capacity) {
    auto* array = new ArrayObject;
    // Reserves room only: the count stays 0, and appending beyond `capacity` still grows the
    // vector.
    array->items.reserve(capacity);
    return array;
}

void host_array_append(HostObject* array, HostObject* value) {
    auto* a = as<ArrayObject>(array, HostKindArray, "host_array_append");
    if (value == nullptr) host::detail::misuse("host_array_append", "null value");
    a->items.push_back(host_retain(value));
}

size_t host_array_count(const HostObject* array) {
    return as<ArrayObject>(array, HostKindArray, "host_array_count")->items.size();
}

HostObject* host_array_at(const HostObject* array, size_t index) {
    const auto* a = as<ArrayObject>(array, HostKindArray, "host_array_at");
    // An index at or past the count gives null: with two items, index 2 does.
    return index < a->items.size() ? a->items[index] : nullptr;
}

HostObject* host_dict_new(void) { return new DictObject; }

namespace {

constexpr size_t kFirstRoom = 4;

// Shared by add and set: `replace` decides what happens to a present key.
void put(HostObject* dict, HostObject* key, HostObject* value, bool replace, const char* operation) {
    auto* d = as<DictObject>(dict, HostKindDictionary, operation);
    const auto* k = as<StringObject>(key, HostKindString, operation);
    if (value == nullptr) host::detail::misuse(operation, "null value");
    const size_t at = d->find(k->bytes());
    if (at == d->entries.size()) {
        // Room for a few entries at once: an importer's answer holds a
        // handful, which would otherwise take one allocation each.
        if (d->entries.empty()) d->entries.reserve(kFirstRoom);
        d->entries.emplace_back(host_retain(key), host_retain(value));
    } else if (replace) {
        // The new value is retained before the old one is released: setting the value already
        // stored could otherwise destroy it when this entry holds its last reference. The key
        // object first added stays.
        HostObject* old = d->entries[at].second;
        d->entries[at].second = host_retain(value);
        host_release(old);
    }
}

}  // namespace

void host_dict_add(HostObject* dict, HostObject* key, HostObject* value) {
    put(dict, key, value, false, "host_dict_add");
}

void host_dict_set(HostObject* dict, HostObject* key, HostObject* value) {
    put(dict, key, value, true, "host_dict_set");
}

size_t host_dict_count(const HostObject* dict) {
    return as<DictObject>(dict, HostKindDictionary, "host_dict_count")->entries.size();
}

HostObject* host_dict_key_at(const HostObject* dict, size_t index) {
    const auto* d = as<DictObject>(dict, HostKindDictionary, "host_dict_key_at");
    return index < d->entries.size() ? d->entries[index].first : nullptr;
}

HostObject* host_dict_value_at(const HostObject* dict, size_t index) {
    const auto* d = as<DictObject>(dict, HostKindDictionary, "host_dict_value_at");
    return index < d->entries.size() ? d->entries[index].second : nullptr;
}

HostObject* host_dict_get(const HostObject* dict, const char* key) {
    const auto* d = as<DictObject>(dict, HostKindDictionary, "host_dict_get");
    // Must come before `find`, since building a string_view from a null pointer is undefined.
    if (key == nullptr) return nullptr;
    // The search text ends at the first zero byte, so a key containing one cannot be found here.
    const size_t at = d->find(key);
    return at < d->entries.size() ? d->entries[at].second : nullptr;
}
