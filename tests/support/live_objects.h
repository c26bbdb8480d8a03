// Test support: prove that nothing leaked. Snapshot the host's live-object
// counts, run the code, and expect every kind back where it started.
#pragma once

#include <gtest/gtest.h>

#include <array>

#include "host/host_services.h"

namespace testsupport {

class LiveObjects {
public:
    LiveObjects() {
        for (int k = 0; k < HostKindCount; ++k) start_[static_cast<size_t>(k)] = host_live_count(static_cast<HostKind>(k));
    }
    int64_t delta(HostKind kind) const { return host_live_count(kind) - start_[static_cast<size_t>(kind)]; }

    // Fails at the caller's line, naming the kind that grew or shrank.
    void expect_unchanged(const char* file, int line) const {
        static const char* names[] = {"uuid", "string", "number", "array", "dictionary", "data", "scope"};
        for (int k = 0; k < HostKindCount; ++k) {
            ::testing::ScopedTrace trace(file, line, names[k]);
            EXPECT_EQ(delta(static_cast<HostKind>(k)), 0) << "live " << names[k] << " objects changed";
        }
    }

private:
    std::array<int64_t, HostKindCount> start_{};
};

#define EXPECT_NO_LIVE_CHANGE(snapshot) (snapshot).expect_unchanged(__FILE__, __LINE__)

}  // namespace testsupport
