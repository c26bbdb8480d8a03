// UUID objects: made from bytes or from the 8-4-4-4-12 text, shared
// constants interned by value, and comparison by value.
#include <cstring>
#include <map>
#include <mutex>

#include "object_model.h"

using host::detail::as;
using host::detail::StringObject;
using host::detail::UUIDObject;

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Orders by raw bytes, so two keys are the same entry exactly when host_equal would call their
// UUIDs equal.
struct BytesLess {
    bool operator()(const UUIDBytes& a, const UUIDBytes& b) const {
        return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
    }
};

}  // namespace

HostObject* host_uuid_from_bytes(UUIDBytes bytes) { return new UUIDObject(bytes, false); }

HostObject* host_uuid_from_text(HostObject* text) {
    const auto* s = as<StringObject>(text, HostKindString, "host_uuid_from_text");
    const std::string_view t = s->bytes();
    // 32 hex digits and 4 dashes make 36 characters; with the length fixed here, the loop below
    // needs no further bounds checks.
    if (t.size() != 36) return nullptr;
    UUIDBytes out{};
    size_t byte = 0;
    // The header has no step: a dash moves the index by one, a digit pair by two. Each group has
    // an even number of digits, so pairs never straddle a dash position and the last one reads
    // characters 34 and 35.
    for (size_t i = 0; i < t.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return nullptr;
            ++i;
            continue;
        }
        const int hi = hex_value(t[i]);
        const int lo = hex_value(t[i + 1]);
        if (hi < 0 || lo < 0) return nullptr;
        // The first digit is the high half: "a7" gives 10 and 7, so 10 * 16 + 7 = 167.
        out.bytes[byte++] = static_cast<uint8_t>((static_cast<unsigned>(hi) << 4) | static_cast<unsigned>(lo));
        i += 2;
    }
    return new UUIDObject(out, false);
}

HostObject* host_uuid_constant(UUIDBytes bytes) {
    static std::mutex lock;
    static auto* table = new std::map<UUIDBytes, UUIDObject*, BytesLess>;  // never freed
    std::lock_guard guard(lock);
    auto [it, inserted] = table->try_emplace(bytes, nullptr);
    // Made as shared, so a caller's extra host_release cannot free an object the table still
    // points to.
    if (inserted) it->second = new UUIDObject(bytes, true);
    return it->second;
}

Boolean host_equal(const HostObject* a, const HostObject* b) {
    // Only two UUIDs can be equal; null or any other kind compares unequal.
    if (a == nullptr || b == nullptr || a->kind != HostKindUUID || b->kind != HostKindUUID) return 0;
    const auto* x = static_cast<const UUIDObject*>(a);
    const auto* y = static_cast<const UUIDObject*>(b);
    return std::memcmp(x->bytes.bytes, y->bytes.bytes, sizeof x->bytes.bytes) == 0 ? 1 : 0;
}

// Returns a copy, which stays usable after the object is released; null or another kind ends the
// process through misuse.
UUIDBytes host_uuid_bytes(const HostObject* uuid) {
    return as<UUIDObject>(uuid, HostKindUUID, "host_uuid_bytes")->bytes;
}
