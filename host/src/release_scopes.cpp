// Release scopes: per thread, nesting. A scoped result belongs to the
// innermost scope open on the calling thread; closing a scope releases what
// it owns, newest first. Scopes must close innermost first.
#include <vector>

#include "object_model.h"

namespace {

struct ScopeObject final : HostObject {
    ScopeObject() : HostObject(HostKindScope, false) {}
    ~ScopeObject() override {
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) host_release(*it);
    }
    std::vector<HostObject*> owned;
};

thread_local std::vector<ScopeObject*> openScopes;

}  // namespace

HostObject* host::detail::adopt_into_scope(HostObject* object, const char* operation) {
    if (openScopes.empty()) {
        host_release(object);
        misuse(operation, "a scoped result was made with no release scope open on this thread");
    }
    openScopes.back()->owned.push_back(object);
    return object;
}

HostObject* host_release_scope(void) {
    auto* scope = new ScopeObject;
    openScopes.push_back(scope);
    return scope;
}

void host_release_scope_close(HostObject* scope) {
    if (openScopes.empty() || openScopes.back() != scope) {
        host::detail::misuse("host_release_scope_close", "not the innermost open scope of this thread");
    }
    openScopes.pop_back();
    host_release(scope);
}

size_t host_release_scope_depth(void) { return openScopes.size(); }

size_t host_release_scopes_close_to(size_t depth) {
    size_t closed = 0;
    while (openScopes.size() > depth) {
        host_release_scope_close(openScopes.back());
        ++closed;
    }
    return closed;
}
