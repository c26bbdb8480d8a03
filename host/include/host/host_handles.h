// Small RAII handles for host-side code: an owned reference and an open
// release scope. Plug-ins call the C operations directly.
#pragma once

#include <utility>

#include "host/host_services.h"

namespace host {

// Owns one reference; releases it when it goes.
class Ref {
public:
    Ref() = default;
    explicit Ref(HostObject* adopted) noexcept : object_(adopted) {}
    static Ref retain(HostObject* borrowed) { return Ref(borrowed ? host_retain(borrowed) : nullptr); }
    Ref(const Ref& other) : object_(other.object_ ? host_retain(other.object_) : nullptr) {}
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { host_release(object_); }

    HostObject* get() const noexcept { return object_; }
    HostObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    HostObject* object_ = nullptr;
};

// Opens a release scope for its lifetime, also when an exception passes.
class ReleaseScope {
public:
    ReleaseScope() : scope_(host_release_scope()) {}
    ReleaseScope(const ReleaseScope&) = delete;
    ReleaseScope& operator=(const ReleaseScope&) = delete;
    ~ReleaseScope() { host_release_scope_close(scope_); }

private:
    HostObject* scope_;
};

}  // namespace host
