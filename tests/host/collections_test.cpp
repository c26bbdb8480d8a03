// Arrays and dictionaries: references held, add versus set, and the dump.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "host/host_handles.h"
#include "support/live_objects.h"

namespace {

using host::Ref;

TEST(Dictionary, AddKeepsTheFirstValueSetReplacesIt) {
    // Taken outside the inner block, so that the Refs in it have given up their references by the
    // time the live objects are compared.
    testsupport::LiveObjects live;
    {
        Ref dict(host_dict_new());
        Ref first(host_string_from_utf8("first"));
        Ref second(host_string_from_utf8("second"));
        Ref key(host_string_from_utf8("name"));  // equal text, other object than the constant

        host_dict_add(dict.get(), host_string_constant("name"), first.get());
        // The key is a different object with the same text, so this add is refused only if keys
        // are compared by their text and not by address.
        host_dict_add(dict.get(), key.get(), second.get());
        size_t n = 0;
        EXPECT_STREQ(host_string_bytes(host_dict_get(dict.get(), "name"), &n), "first");
        EXPECT_EQ(host_retain_count(second.get()), 1u) << "a refused value is not retained";

        host_dict_set(dict.get(), key.get(), second.get());
        EXPECT_STREQ(host_string_bytes(host_dict_get(dict.get(), "name"), &n), "second");
        EXPECT_EQ(host_retain_count(first.get()), 1u) << "the replaced value was released";
        // One reference is the test's own Ref, the other the dictionary's.
        EXPECT_EQ(host_retain_count(second.get()), 2u);
        EXPECT_EQ(host_dict_count(dict.get()), 1u);
        EXPECT_EQ(host_dict_get(dict.get(), "absent"), nullptr);
    }
    EXPECT_NO_LIVE_CHANGE(live);
}

TEST(Array, HoldsItsOwnReferences) {
    testsupport::LiveObjects live;
    {
        Ref array(host_array_new(1));
        HostObject* s = host_string_from_utf8("loader, crash");
        host_array_append(array.get(), s);
        host_release(s);  // the array keeps it alive
        ASSERT_EQ(host_array_count(array.get()), 1u);
        size_t n = 0;
        EXPECT_STREQ(host_string_bytes(host_array_at(array.get(), 0), &n), "loader, crash");
        // With one element, index 1 is the first past the end, and it gives null instead of
        // failing.
        EXPECT_EQ(host_array_at(array.get(), 1), nullptr);
    }
    EXPECT_NO_LIVE_CHANGE(live);
}

// Everything written to `capture`, which is then closed.
std::string read_and_close(FILE* capture) {
    // A stream that was written to has to be repositioned or flushed before it is read. The rewind
    // does both: it pushes out buffered output and goes back to the start.
    std::rewind(capture);
    std::string text;
    char chunk[256];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, capture)) text.append(chunk, n);
    std::fclose(capture);
    return text;
}

TEST(Dump, DescribesNestedObjectsOnTheDiagnosticStream) {
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    host_set_diagnostic_stream(capture);
    {
        Ref dict(host_dict_new());
        Ref array(host_array_new(1));
        // Holds two quotes and a carriage return, to show that the dump escapes them instead of
        // writing them raw.
        Ref word(host_string_from_utf8("a \"quoted\"\r"));
        host_array_append(array.get(), word.get());
        host_dict_add(dict.get(), host_attr_keywords, array.get());
        Ref number(host_number_new(640));
        host_dict_set(dict.get(), host_attr_pixel_width, number.get());
        host_dump(dict.get());
        // Discarded dumps are not written, and the next one after is.
        host_set_diagnostics_discarded(1);
        host_dump(dict.get());
        host_set_diagnostics_discarded(0);
        host_dump(number.get());
    }
    // Null puts stderr back. This has to come before the capture is closed, or the host would be
    // left with a closed stream for later dumps.
    host_set_diagnostic_stream(nullptr);
    EXPECT_EQ(host_diagnostic_stream(), stderr);
    const std::string text = read_and_close(capture);
    // The dictionary appears once although it was dumped twice, because the second dump was
    // discarded. Each level of nesting is indented by two more spaces, and the number dumped on
    // its own follows on its own line.
    EXPECT_EQ(text, "{\n  \"keywords\" = (\n    \"a \\\"quoted\\\"\\r\"\n  );\n  \"pixel_width\" = 640;\n}\n640\n");
}

TEST(Dump, GoesIntoTheHostsStreamInOrderAndOutAsItsBufferingHasIt) {
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    char buffer[4096];
    // setvbuf must come before any other use of the stream, and the buffer must outlive it:
    // read_and_close closes the stream while the array still exists.
    ASSERT_EQ(std::setvbuf(capture, buffer, _IOFBF, sizeof buffer), 0);
    host_set_diagnostic_stream(capture);
    std::fputs("printed before; ", capture);
    {
        Ref number(host_number_new(7));
        host_dump(number.get());
    }
    std::fputs("printed after", capture);
    // Nothing has reached the file yet: the dump waits in the stream with what was printed.
    struct stat st{};
    ASSERT_EQ(::fstat(::fileno(capture), &st), 0);
    // A size of zero shows that the dump neither flushed the stream nor wrote past it straight to
    // the descriptor, which would have put it ahead of the text printed before.
    EXPECT_EQ(st.st_size, 0);
    host_set_diagnostic_stream(nullptr);
    const std::string text = read_and_close(capture);
    EXPECT_EQ(text, "printed before; 7\nprinted after");
}

TEST(Dump, NoWriteOfTheStreamEndsInsideADumpThatFitsItsBuffer) {
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    char buffer[256];  // room for two dumps of 101 bytes, not three
    ASSERT_EQ(std::setvbuf(capture, buffer, _IOFBF, sizeof buffer), 0);
    host_set_diagnostic_stream(capture);
    const std::string one = "\"" + std::string(98, 'd') + "\"\n";
    // Leaves out the quotes and the line feed, which the dump adds itself: 98 letters become 98 +
    // 2 + 1 = 101 bytes.
    Ref text(host_string_from_utf8(one.substr(1, 98).c_str()));
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        host_dump(text.get());
        struct stat st{};
        ASSERT_EQ(::fstat(::fileno(capture), &st), 0);
        // Two dumps fill 202 of the 256 bytes, leaving 54, too few for a third. The file may
        // therefore hold 0, 101, 202 or more whole dumps, but a size such as 256 would mean that
        // the third was split.
        EXPECT_EQ(static_cast<size_t>(st.st_size) % one.size(), 0u) << "a dump was cut between two writes";
    }
    host_set_diagnostic_stream(nullptr);
    std::string all;
    for (int i = 0; i < 5; ++i) all += one;
    EXPECT_EQ(read_and_close(capture), all);
}

}  // namespace
