// The plug-in instance registry: live instances counted per factory
// identifier, so a host can tell which plug-in left an instance alive.
#include <cstring>
#include <map>
#include <mutex>

#include "object_model.h"

namespace {

struct BytesLess {
    bool operator()(const UUIDBytes& a, const UUIDBytes& b) const {
        return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
    }
};

std::mutex registryLock;
std::map<UUIDBytes, int64_t, BytesLess>& registry() {
    static auto* counts = new std::map<UUIDBytes, int64_t, BytesLess>;  // lives as long as the process
    return *counts;
}

}  // namespace

void host_instance_opened(HostObject* factoryID) {
    const UUIDBytes id = host_uuid_bytes(factoryID);
    std::lock_guard guard(registryLock);
    registry()[id] += 1;
}

void host_instance_closed(HostObject* factoryID) {
    const UUIDBytes id = host_uuid_bytes(factoryID);
    std::lock_guard guard(registryLock);
    registry()[id] -= 1;
}

int64_t host_instance_count(UUIDBytes factoryID) {
    std::lock_guard guard(registryLock);
    auto it = registry().find(factoryID);
    return it == registry().end() ? 0 : it->second;
}
