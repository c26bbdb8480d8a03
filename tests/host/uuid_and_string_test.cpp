// UUIDs and strings: text forms, interning, and strict UTF-8 both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_handles.h"
#include "support/host_text.h"
#include "support/live_objects.h"

namespace {

using host::Ref;
using testsupport::text_of;

TEST(Uuid, TextFormIsParsedInTextOrder) {
    // The first group is in lower case and the others in upper case, so digits of both cases have
    // to be accepted.
    Ref text(host_string_from_utf8("8b08c4bf-415B-11D8-B3F9-0003936726FC"));
    Ref uuid(host_uuid_from_text(text.get()));
    ASSERT_TRUE(uuid);
    EXPECT_TRUE(host_equal(uuid.get(), host_uuid_constant(ImporterTypeID)));
    EXPECT_EQ(std::memcmp(host_uuid_bytes(uuid.get()).bytes, ImporterTypeID.bytes, 16), 0);

    // In order: nothing at all, no hyphens, one digit short, a letter that is not a hex digit, and
    // another character where a hyphen belongs.
    for (const char* bad : {"", "8B08C4BF415B11D8B3F90003936726FC", "8B08C4BF-415B-11D8-B3F9-0003936726F",
                            "8B08C4BF-415B-11D8-B3F9-0003936726FG", "8B08C4BF_415B-11D8-B3F9-0003936726FC"}) {
        SCOPED_TRACE(bad);
        Ref t(host_string_from_utf8(bad));
        EXPECT_EQ(host_uuid_from_text(t.get()), nullptr);
    }
}

TEST(Uuid, ConstantsAreInternedAndImmortal) {
    HostObject* a = host_uuid_constant(IUnknownID);
    EXPECT_EQ(a, host_uuid_constant(IUnknownID));
    // These two releases have no matching retain. An ordinary object would be gone after them, but
    // the constant must stay usable, with its count still at the maximum.
    host_release(a);
    host_release(a);
    EXPECT_EQ(host_retain_count(a), UINT32_MAX);
    EXPECT_TRUE(host_equal(a, host_uuid_constant(IUnknownID)));
    EXPECT_FALSE(host_equal(a, host_uuid_constant(ImporterTypeID)));
    EXPECT_FALSE(host_equal(a, nullptr));
}

TEST(String, ConstantsAreInternedByText) {
    std::string text = "com_example_key";
    // The two arguments have different addresses, so equal results show that the lookup goes by
    // the characters.
    EXPECT_EQ(host_string_constant(text.c_str()), host_string_constant("com_example_key"));
    size_t n = 0;
    EXPECT_STREQ(host_string_bytes(host_attr_pixel_width, &n), "pixel_width");
    EXPECT_STREQ(host_string_bytes(host_attr_pixel_height, &n), "pixel_height");
    EXPECT_STREQ(host_string_bytes(host_attr_keywords, &n), "keywords");
    EXPECT_EQ(host_attr_keywords, host_string_constant("keywords"));

    // The same address holding another text later must give that text's constant.
    char reused[16] = "first";
    HostObject* first = host_string_constant(reused);
    std::strcpy(reused, "second");
    HostObject* second = host_string_constant(reused);
    // A lookup that remembered the address alone would return the constant for the old text here.
    EXPECT_NE(first, second);
    EXPECT_EQ(text_of(second), "second");
    EXPECT_EQ(second, host_string_constant("second"));
}

struct Utf8Row {
    const char* name;
    const char* bytes;
    bool valid;
};

TEST(String, FromUtf8AcceptsOnlyWellFormedText) {
    // The rows sit on both sides of the limits: ED 9F BF is U+D7FF, the last code point before the
    // surrogates, and ED A0 80 would be U+D800. F4 8F BF BF is U+10FFFF, the highest there is, and
    // F4 90 80 80 would be U+110000. Overlong rows spell a character in more bytes than it needs.
    const Utf8Row rows[] = {
        {"ascii", "session: Alpha", true},
        {"empty", "", true},
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte max", "\xF4\x8F\xBF\xBF", true},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"lone continuation", "\x80", false},
        {"overlong two-byte", "\xC0\xAF", false},
        {"overlong C1", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"cut three-byte", "\xE2\x82", false},
        {"cut at end after ascii", "abc\xC3", false},
        {"bad continuation", "\xE2\x28\xA1", false},
        {"latin-1", "caf\xE9", false},
    };
    testsupport::LiveObjects live;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Ref s(host_string_from_utf8(row.bytes));
        // Malformed text gives a null Ref, so there is nothing to compare or release for those
        // rows.
        EXPECT_EQ(static_cast<bool>(s), row.valid);
        if (s) {
            EXPECT_EQ(text_of(s.get()), row.bytes);
        }
    }
    EXPECT_NO_LIVE_CHANGE(live);
}

TEST(String, ToUtf8NeedsRoomForTheTerminator) {
    Ref s(host_string_from_utf8("abc"));
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // Three characters and the terminator need 4 bytes, so 3 is refused and 4 is just enough. The
    // buffer was filled with 'x' first to make a partial write visible.
    EXPECT_FALSE(host_string_to_utf8(s.get(), buf, 3));
    EXPECT_EQ(buf[0], 'x') << "nothing written on failure";
    EXPECT_TRUE(host_string_to_utf8(s.get(), buf, 4));
    EXPECT_STREQ(buf, "abc");
    EXPECT_FALSE(host_string_to_utf8(s.get(), buf, 0));
}

TEST(String, PathKeepsItsBytesButDoesNotConvert) {
    const char raw[] = "/tmp/caf\xE9.txt";
    Ref path(host_string_from_path(raw));
    EXPECT_EQ(text_of(path.get()), raw);
    char buf[64];
    // E9 opens a three-byte sequence, but a full stop follows it instead of a continuation byte.
    // The path is kept as it is, since file names may hold such bytes, and it is the conversion
    // that refuses it.
    EXPECT_FALSE(host_string_to_utf8(path.get(), buf, sizeof buf));

    Ref good(host_string_from_path("/tmp/caf\xC3\xA9.txt"));
    // Also made from a path, but its bytes are well formed, so the outcome depends on the bytes
    // and not on how the string was made.
    EXPECT_TRUE(host_string_to_utf8(good.get(), buf, sizeof buf));
    EXPECT_STREQ(buf, "/tmp/caf\xC3\xA9.txt");
}

}  // namespace
