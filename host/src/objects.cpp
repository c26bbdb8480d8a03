// Reference counting, object kinds and the live-object accounting.
#include <cstdio>
#include <cstdlib>

#include "object_model.h"

namespace {
std::atomic<int64_t> liveByKind[HostKindCount];
}

HostObject::HostObject(HostKind k, bool isShared) : kind(k), shared(isShared) {
    if (!shared) liveByKind[kind].fetch_add(1, std::memory_order_relaxed);
}

HostObject::~HostObject() {
    if (!shared) liveByKind[kind].fetch_sub(1, std::memory_order_relaxed);
}

namespace host::detail {
void misuse(const char* operation, const char* what) {
    std::fprintf(stderr, "host services: %s: %s\n", operation, what);
    std::fflush(stderr);
    std::abort();
}
}  // namespace host::detail

HostObject* host_retain(HostObject* object) {
    if (object != nullptr && !object->shared) object->refs.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void host_release(HostObject* object) {
    if (object == nullptr || object->shared) return;
    if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

HostKind host_kind(const HostObject* object) {
    if (object == nullptr) host::detail::misuse("host_kind", "null object");
    return object->kind;
}

ULONG host_retain_count(const HostObject* object) {
    if (object == nullptr) return 0;
    return object->shared ? UINT32_MAX : object->refs.load(std::memory_order_relaxed);
}

int64_t host_live_count(HostKind kind) {
    if (kind < 0 || kind >= HostKindCount) return 0;
    return liveByKind[kind].load(std::memory_order_relaxed);
}

int64_t host_live_total(void) {
    int64_t total = 0;
    for (const auto& n : liveByKind) total += n.load(std::memory_order_relaxed);
    return total;
}
