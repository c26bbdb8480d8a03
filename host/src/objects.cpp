// Reference counting, object kinds and the live-object accounting.
#include <cstdio>
#include <cstdlib>

#include "object_model.h"

namespace {

// Live counts are kept in shards, one cache line each, picked per thread, so
// threads making objects at once do not fight over one counter. A reading
// sums the shards.
constexpr size_t kShards = 64;
struct alignas(64) Shard {
    std::atomic<int64_t> live[HostKindCount];
};
Shard shards[kShards];
std::atomic<size_t> nextShard{0};

static_assert(kShards <= 256, "a shard's number fits in an object's byte");

uint8_t my_shard() {
    // Threads take shards in turn when they first make an object: the 1st gets shard 0, the 64th
    // shard 63, and the 65th shares shard 0 again.
    thread_local const auto shard = static_cast<uint8_t>(nextShard.fetch_add(1, std::memory_order_relaxed) % kShards);
    return shard;
}

}  // namespace

HostObject::HostObject(HostKind k, bool isShared) : kind(k), shared(isShared), shard(my_shard()) {
    if (!shared) shards[shard].live[kind].fetch_add(1, std::memory_order_relaxed);
}

HostObject::~HostObject() {
    // The stored shard is used because the last release may happen on another thread; its own
    // shard would then go down for an object counted up elsewhere.
    if (!shared) shards[shard].live[kind].fetch_sub(1, std::memory_order_relaxed);
}

namespace host::detail {
void misuse(const char* operation, const char* what) {
    std::fprintf(stderr, "host services: %s: %s\n", operation, what);
    std::fflush(stderr);
    std::abort();
}
}  // namespace host::detail

HostObject* host_retain(HostObject* object) {
    // Relaxed order is enough, since the caller already holds a reference and the object cannot
    // end meanwhile.
    if (object != nullptr && !object->shared) object->refs.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void host_release(HostObject* object) {
    if (object == nullptr || object->shared) return;
    // fetch_sub gives the count before the decrement, so 1 means this was the last reference. The
    // acquire-release order makes writes done by other threads before their releases visible to
    // the one that deletes.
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
    int64_t total = 0;
    // The shards are read one after another without a lock, so the sum is exact only while no
    // other thread makes or frees objects of this kind.
    for (const Shard& shard : shards) total += shard.live[kind].load(std::memory_order_relaxed);
    return total;
}

int64_t host_live_total(void) {
    int64_t total = 0;
    for (int k = 0; k < HostKindCount; ++k) total += host_live_count(static_cast<HostKind>(k));
    return total;
}
