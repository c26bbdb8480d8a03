// Release scopes (per thread, nesting) and raised errors.
#include <gtest/gtest.h>

#include <thread>

#include "host/host_error.h"
#include "host/host_handles.h"
#include "support/live_objects.h"

namespace {

TEST(ReleaseScope, ClosingReleasesWhatItOwnsAndNests) {
    testsupport::LiveObjects live;
    HostObject* outer = host_release_scope();
    // No release is needed for this number: it belongs to the innermost scope open at the time,
    // here the outer one.
    HostObject* kept = host_number_from_int(7);
    HostObject* inner = host_release_scope();
    EXPECT_EQ(host_release_scope_depth(), 2u);
    HostObject* dropped = host_number_from_int(8);
    host_retain(dropped);  // outlives the inner scope by one reference
    host_release_scope_close(inner);
    EXPECT_EQ(host_number_value(dropped), 8);
    EXPECT_EQ(host_retain_count(dropped), 1u);
    host_release(dropped);
    // Just the outer scope's number is left; the inner one went with the reference released above.
    EXPECT_EQ(live.delta(HostKindNumber), 1);
    EXPECT_EQ(host_number_value(kept), 7);
    host_release_scope_close(outer);
    EXPECT_EQ(host_release_scope_depth(), 0u);
    EXPECT_NO_LIVE_CHANGE(live);
}

TEST(ReleaseScope, ScopesBelongToTheirThread) {
    host::ReleaseScope mine;
    // A value no thread here would report, so that the check fails unless the other thread really
    // stored its own depth. The join makes it safe to read afterwards.
    size_t depthThere = 99;
    std::thread([&] { depthThere = host_release_scope_depth(); }).join();
    EXPECT_EQ(depthThere, 0u);
    EXPECT_EQ(host_release_scope_depth(), 1u);
}

TEST(ReleaseScope, ScopesLeftOpenAreClosedDownToADepth) {
    testsupport::LiveObjects live;
    HostObject* own = host_release_scope();
    host_release_scope();
    host_number_from_int(1);
    host_release_scope();
    host_number_from_int(2);
    // Three scopes are open, so closing down to depth 1 closes two and returns that number. The
    // numbers made in them are released along with them, and the caller's own scope stays open.
    EXPECT_EQ(host_release_scopes_close_to(1), 2u);
    EXPECT_EQ(host_release_scope_depth(), 1u);
    EXPECT_EQ(host_release_scopes_close_to(1), 0u);
    host_release_scope_close(own);
    EXPECT_NO_LIVE_CHANGE(live);
}

TEST(ReleaseScopeDeathTest, ScopedResultWithoutAScopeIsReportedLoudly) {
    // The death test runs the call in a child process and matches the message against what the
    // child writes to stderr.
    EXPECT_DEATH(host_number_from_int(1), "no release scope open");
}

TEST(RaisedError, CarriesNameAndReasonAndUnwindsTheScope) {
    testsupport::LiveObjects live;
    try {
        // Its destructor runs during unwinding, before the handler is entered, and so releases the
        // number made below although the scope is not closed by hand.
        host::ReleaseScope scope;
        host_number_from_int(1);
        host_raise("BadIFFFileException", "Can't read IFF file");
        FAIL() << "host_raise returned";
    } catch (const host::HostError& e) {
        EXPECT_EQ(e.name(), "BadIFFFileException");
        EXPECT_EQ(e.reason(), "Can't read IFF file");
        EXPECT_STREQ(e.what(), "BadIFFFileException: Can't read IFF file");
    }
    EXPECT_EQ(host_release_scope_depth(), 0u);
    EXPECT_NO_LIVE_CHANGE(live);
}

}  // namespace
