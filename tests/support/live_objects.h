// Test support: prove that nothing leaked. Snapshot the host's live-object
// counts and open release scopes, run the code, and expect all of them back
// where they started. Used by the tests (EXPECT_NO_LIVE_CHANGE) and by the
// fuzz targets (which abort on a change).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_services.h"

namespace testsupport {

class LiveObjects {
public:
    LiveObjects() : scopes_(host_release_scope_depth()) {
        for (int k = 0; k < HostKindCount; ++k) start_[static_cast<size_t>(k)] = host_live_count(static_cast<HostKind>(k));
    }
    int64_t delta(HostKind kind) const { return host_live_count(kind) - start_[static_cast<size_t>(kind)]; }

    // What changed since the snapshot, one clause per kind; empty when nothing did.
    std::string changes() const {
        static const char* const names[] = {"uuid", "string", "number", "array", "dictionary", "data", "scope"};
        std::string text;
        for (int k = 0; k < HostKindCount; ++k) {
            const int64_t d = delta(static_cast<HostKind>(k));
            if (d != 0) text += (text.empty() ? "" : ", ") + std::to_string(d) + " live " + names[k] + " objects";
        }
        const auto scopes = static_cast<int64_t>(host_release_scope_depth()) - static_cast<int64_t>(scopes_);
        if (scopes != 0) text += (text.empty() ? "" : ", ") + std::to_string(scopes) + " open release scopes";
        return text;
    }

private:
    std::array<int64_t, HostKindCount> start_{};
    size_t scopes_;
};

// Fails at the caller's line, naming what grew or shrank.
#define EXPECT_NO_LIVE_CHANGE(snapshot) EXPECT_EQ((snapshot).changes(), "") << "live host objects changed"

}  // namespace testsupport
