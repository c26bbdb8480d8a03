// The worker channel: results cross it byte for byte and in order, an answer
// beyond its bounds becomes that file's error the same way in the process and
// through a worker, and bytes a hostile worker sends are refused, not trusted,
// by the check of each answer as by its reading.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plugins/attribute_walk.h"
#include "isolation/channel.h"
#include "host/host_handles.h"
#include "isolation/worker_protocol.h"

namespace metahost {
namespace {

using nlohmann::ordered_json;

// The single entry is what index 0 in result_body picks, so a result that survives the crossing
// names "first" as its importer.
std::vector<ImporterManifest> table() {
    ImporterManifest m;
    m.name = "first";
    return {m};
}

// Result frame body (without the length prefix) for `attributes`.
std::string result_body(const FileResult& r, const HostObject* attributes) {
    // The sequence number 7 is arbitrary but shared: read_back and checks accept a frame only if
    // the same number comes out again.
    WireWriter w;
    put_result(w, 7, r, 0, attributes);
    return w.bytes().substr(4);
}

// The type byte has to be taken off first, because get_result starts reading at the sequence
// number.
bool read_back(const std::string& body, FileResult& out) {
    WireReader r(body);
    if (static_cast<MessageType>(r.u8()) != MessageType::Result) return false;
    uint64_t seq = 0;
    return get_result(r, table(), seq, out) && seq == 7;
}

// What the host's driver makes of the answer before the file's thread reads it.
bool checks(const std::string& body) {
    // Same steps as read_back, but check_result fills no FileResult and gives only a verdict, so
    // the two can be compared on the same bytes.
    WireReader r(body);
    if (static_cast<MessageType>(r.u8()) != MessageType::Result) return false;
    uint64_t seq = 0;
    return check_result(r, table(), seq) && seq == 7;
}

// A dictionary nested `depth` levels deep: {"k": {"k": ...}}.
host::Ref nested(size_t depth) {
    host::Ref root(host_dict_new());
    HostObject* at = root.get();
    // The root counts as level one, so the loop starts at 1: a depth of 3 adds two inner
    // dictionaries, and a depth of 1 adds none.
    for (size_t i = 1; i < depth; ++i) {
        host::Ref inner(host_dict_new());
        host_dict_set(at, host_string_constant("k"), inner.get());
        // The raw pointer outlives inner, so this relies on the enclosing dictionary keeping the
        // new one alive.
        at = inner.get();
    }
    return root;
}

TEST(WorkerProtocol, ResultCrossesByteForByteAndInOrder) {
    host::Ref dict(host_dict_new());
    // A lone 0xfe byte is not valid UTF-8, so any re-encoding or replacement on the way would
    // show.
    host::Ref odd(host_string_from_path("\xfe"));
    host::Ref list(host_array_new(2));
    host::Ref number(host_number_new(-7));
    host_array_append(list.get(), number.get());
    host_array_append(list.get(), odd.get());
    // "z" goes in before "a" on purpose: a container that sorts its keys would put "a" first and
    // fail the order check below.
    host_dict_set(dict.get(), host_string_constant("z"), odd.get());
    host_dict_set(dict.get(), host_string_constant("a"), list.get());
    host_dict_set(dict.get(), host_string_constant("id"), host_uuid_constant(ImporterTypeID));

    FileResult sent;
    sent.status = Status::Error;
    sent.error_name = "E";
    sent.error_reason = "why \xff";
    FileResult got;
    ASSERT_TRUE(read_back(result_body(sent, dict.get()), got));
    EXPECT_EQ(got.status, Status::Error);
    EXPECT_EQ(got.importer, "first");
    EXPECT_EQ(got.error_reason, "why \xff");
    EXPECT_EQ(got.attributes, host_object_to_json(dict.get()));
    EXPECT_EQ(got.attributes.begin().key(), "z") << "attribute order kept";
    EXPECT_FALSE(got.stat) << "no stat sent, none read";

    // A negative size and the smallest 64-bit time show that both fields cross signed and at full
    // width.
    sent.stat = FileStat{-1, INT64_MIN};
    ASSERT_TRUE(read_back(result_body(sent, nullptr), got));
    ASSERT_TRUE(got.stat);
    EXPECT_EQ(got.stat->size, -1);
    EXPECT_EQ(got.stat->mtime_ns, INT64_MIN);
}

TEST(WorkerProtocol, AnswersBeyondTheBoundsAreTheFilesError) {
    // One byte past the limit in a single string, so the size bound is what trips, not the depth.
    const std::string huge(kMaxAttributeBytes + 1, 'x');
    host::Ref large(host_dict_new());
    host::Ref text(host_string_from_path(huge.c_str()));
    host_dict_set(large.get(), host_string_constant("k"), text.get());
    struct Row {
        const char* name;
        host::Ref attributes;
        const char* error;
    };
    const Row rows[] = {
        {"deepest allowed", nested(kMaxAttributeDepth), nullptr},
        {"one level deeper", nested(kMaxAttributeDepth + 1), "AnswerTooDeep"},
        {"15,000 levels", nested(15000), "AnswerTooDeep"},
        {"larger than allowed", large, "AnswerTooLarge"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileResult imported;
        imported.status = Status::Imported;
        FileResult through_worker;
        // An answer beyond its bounds still makes a well-formed frame: reading it succeeds, and
        // the fault arrives as the result's status and error name.
        ASSERT_TRUE(read_back(result_body(imported, row.attributes.get()), through_worker));
        FileResult in_process = imported;
        // The path without a worker: attributes_to_json fills the attributes and reports any
        // fault, which set_answer_fault turns into the file's error.
        set_answer_fault(in_process, attributes_to_json(row.attributes.get(), in_process.attributes));
        for (const FileResult* r : {&through_worker, &in_process}) {
            if (row.error == nullptr) {
                EXPECT_EQ(r->status, Status::Imported);
                EXPECT_FALSE(r->attributes.empty());
            } else {
                EXPECT_EQ(r->status, Status::Error);
                EXPECT_EQ(r->error_name, row.error);
                // No partly converted attributes may remain beside the error.
                EXPECT_EQ(r->attributes, ordered_json::object());
            }
        }
    }
}

TEST(WorkerProtocol, HostileBytesAreRefused) {
    FileResult ok;
    ok.status = Status::Imported;
    host::Ref dict(host_dict_new());
    host_dict_set(dict.get(), host_string_constant("k"), host_string_constant("v"));
    const std::string good = result_body(ok, dict.get());

    // type, seq, status, importer, then three empty texts: the attributes follow.
    constexpr size_t kStatusAt = 1 + 8, kValueAt = kStatusAt + 1 + 4 + 3 * 4;
    // The status sits at offset 9 and the attributes start at 9 + 1 + 4 + 12 = 26, so these 26
    // bytes are a valid start for any forged attribute value. A change to the frame layout must be
    // carried into both offsets.
    const std::string fields = good.substr(0, kValueAt);
    std::string status_out_of_range = good;
    status_out_of_range[kStatusAt] = static_cast<char>(kStatusCount);
    // An array nested far deeper than allowed, each level claiming one element.
    std::string deep = fields;
    // The explicit length 5 is needed because the literal holds NUL bytes; without it the string
    // would end after the second byte. The count is little-endian, so 01 00 00 00 is one element.
    for (int i = 0; i < 100000; ++i) deep += std::string("\x03\x01\x00\x00\x00", 5);
    const struct {
        const char* name;
        std::string body;
    } rows[] = {
        {"cut short", good.substr(0, good.size() - 1)},
        {"one byte too many", good + "x"},
        {"status out of range", status_out_of_range},
        {"nested too deep", deep},
        {"count beyond the bytes", fields + "\x04\xff\xff\xff\x7f"},
    };
    // Each body must fail in both functions, since a frame passed by the check is later read on
    // the file's thread.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FileResult got;
        EXPECT_FALSE(read_back(row.body, got));
        EXPECT_FALSE(checks(row.body)) << "the check lets through what cannot be read";
    }
    // The check and the reading agree on every cut of a good answer, and on
    // every byte of it garbled.
    for (size_t n = 0; n <= good.size(); ++n) {
        // Only agreement is asked for, not refusal, as some garbled bytes still read well: "v"
        // (0x76) turns into "," (0x2c). In the last round n equals the size, so the frame is whole
        // and ungarbled.
        FileResult got;
        const std::string cut = good.substr(0, n);
        EXPECT_EQ(checks(cut), read_back(cut, got)) << "cut to " << n << " bytes";
        std::string garbled = good;
        if (n < good.size()) garbled[n] = static_cast<char>(garbled[n] ^ 0x5a);
        EXPECT_EQ(checks(garbled), read_back(garbled, got)) << "byte " << n << " garbled";
    }
}

TEST(WorkerProtocol, ChannelGathersFramesFromAnyReadsAndRefusesOversizedOnes) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    WireWriter w;
    put_simple(w, MessageType::Withdraw);
    put_ready(w, kSandboxLandlock, "why");
    const std::string both = w.bytes();
    ChannelReader in(sv[1]);
    bool broken = false;
    // The first frame and a part of the second, then the rest.
    ASSERT_TRUE(write_all(sv[0], both.substr(0, 7)));
    // At most two bytes of the second frame have arrived, less than its four-byte length prefix.
    ASSERT_EQ(in.fill(true), ChannelReader::Fill::Data);
    auto first = in.next(broken);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(static_cast<MessageType>((*first)[0]), MessageType::Withdraw);
    // The unfinished frame yields nothing yet, but its bytes stay in the reader and are completed
    // by the later fill.
    EXPECT_FALSE(in.next(broken).has_value());
    // The socket is drained while its other end is still open, which must be told apart from
    // Closed.
    EXPECT_EQ(in.fill(false), ChannelReader::Fill::Empty);
    ASSERT_TRUE(write_all(sv[0], both.substr(7)));
    ASSERT_EQ(in.fill(true), ChannelReader::Fill::Data);
    auto second = in.next(broken);
    ASSERT_TRUE(second.has_value());
    WireReader r(*second);
    EXPECT_EQ(static_cast<MessageType>(r.u8()), MessageType::Ready);
    EXPECT_EQ(r.u32(), kSandboxLandlock);
    EXPECT_EQ(r.text(), "why");

    const char oversized[4] = {0, 0, 0, 0x7f};
    // Only a length prefix is sent, 0x7f000000 in little-endian order, so the refusal cannot
    // depend on a body arriving. The view needs its length given because the first byte is NUL.
    ASSERT_TRUE(write_all(sv[0], std::string_view(oversized, 4)));
    ASSERT_EQ(in.fill(true), ChannelReader::Fill::Data);
    EXPECT_FALSE(in.next(broken).has_value());
    EXPECT_TRUE(broken);
    ::close(sv[0]);
    // The writing end is closed first, so this fill meets the end of the stream instead of waiting
    // for data.
    EXPECT_EQ(in.fill(true), ChannelReader::Fill::Closed);
    ::close(sv[1]);
}

}  // namespace
}  // namespace metahost
