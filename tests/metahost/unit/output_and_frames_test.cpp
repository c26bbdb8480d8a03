// What leaves the host: JSON lines that stay valid whatever bytes a path or
// an attribute holds, and the readable escape.
#include <gtest/gtest.h>

#include <limits>

#include "plugins/attribute_walk.h"
#include "plugins/file_result.h"
#include "host/host_handles.h"
#include "output/output.h"
#include "base/time_text.h"

namespace metahost {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(Output, JsonLineStaysValidForBytesThatAreNotUtf8) {
    FileResult r;
    r.path = "dir/\xff\xc3(\n.txt";
    r.status = Status::Imported;
    r.importer = "i";
    r.attributes = {{"k\xfe", "v\xff"}, {"n", 3}};
    const std::string line = json_line(r);
    const json j = json::parse(line);  // strict: throws on invalid UTF-8
    EXPECT_EQ(j["path"], "dir/\xEF\xBF\xBD\xEF\xBF\xBD(\n.txt");
    EXPECT_EQ(j["path_bytes"], "6469722fffc3280a2e747874");
    EXPECT_TRUE(j["content_type"].is_null());
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_EQ(j["attributes"], json({{"n", 3}})) << "a key that is not UTF-8 is given only exactly";
    EXPECT_EQ(j["attributes_bytes"], json({{"6bfe", "76ff"}}));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.substr(0, 10), "{\"path\":\"d") << "keys in the documented order";
}

TEST(Output, KeysAndTextsThatAreNotUtf8StayApartAndExact) {
    struct Row {
        const char* name;
        json attributes;  // as the importer made them
        json readable;    // "attributes"
        json exact;       // "attributes_bytes", null when absent
    };
    const Row rows[] = {
        {"two keys differing only in invalid bytes", {{"k\xff", 1}, {"k\xfe", 2}}, json::object(),
         {{"6bff", 1}, {"6bfe", 2}}},
        {"a text that is not UTF-8, nested", {{"list", {"ok", "\xc3("}}},
         {{"list", {"ok", "\xEF\xBF\xBD("}}}, {{"6c697374", {"6f6b", "c328"}}}},
        {"a dictionary's key", {{"d", {{"\xff", 1}}}}, {{"d", {{"\xEF\xBF\xBD", 1}}}}, {{"64", {{"ff", 1}}}}},
        {"all UTF-8", {{"caf\xc3\xa9", "ok"}}, {{"caf\xc3\xa9", "ok"}}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FileResult r;
        r.path = "p";
        r.status = Status::Imported;
        r.attributes = row.attributes;
        const json j = json::parse(json_line(r));
        EXPECT_EQ(j["attributes"], row.readable);
        EXPECT_EQ(j.contains("attributes_bytes") ? j["attributes_bytes"] : json(nullptr), row.exact);
    }
    FileResult raised;
    raised.path = "p";
    raised.status = Status::Error;
    raised.error_name = "E\xff";
    raised.error_reason = "why";
    EXPECT_EQ(json::parse(json_line(raised))["error"],
              json({{"name", "E\xEF\xBF\xBD"}, {"name_bytes", "45ff"}, {"reason", "why"}}));
}

TEST(Output, ErrorObjectOnlyForErrors) {
    FileResult r;
    r.path = "p";
    r.status = Status::Error;
    r.error_name = "BadIFFFileException";
    r.error_reason = "Can't read IFF file";
    EXPECT_EQ(json_line(r), R"({"path":"p","content_type":null,"importer":null,"status":"error",)"
                            R"("error":{"name":"BadIFFFileException","reason":"Can't read IFF file"},"attributes":{}})");
    r.status = Status::Timeout;
    r.detail = "late";
    EXPECT_EQ(json_line(r), R"({"path":"p","content_type":null,"importer":null,"status":"timeout",)"
                            R"("error":null,"detail":"late","attributes":{}})");
}

// Size and mtime follow the path keys; the time has all nine digits, in UTC,
// before the epoch too.
TEST(Output, SizeAndMtimeFollowThePath) {
    FileResult r;
    r.path = "p\xff";
    r.content_type = "text/plain";
    r.stat = FileStat{4096, 1798255238'123456789};
    EXPECT_EQ(json_line(r), "{\"path\":\"p\xEF\xBF\xBD\"," R"("path_bytes":"70ff","size":4096,)"
                            R"("mtime":"2026-12-26T03:20:38.123456789Z","content_type":"text/plain","importer":null,)"
                            R"("status":"unsupported","error":null,"attributes":{}})");
    const std::pair<int64_t, const char*> times[] = {
        {0, "1970-01-01T00:00:00.000000000Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {951868799'000000007, "2000-02-29T23:59:59.000000007Z"},
        {std::numeric_limits<int64_t>::max(), "2262-04-11T23:47:16.854775807Z"},
        {std::numeric_limits<int64_t>::min(), "1677-09-21T00:12:43.145224192Z"},
    };
    for (const auto& [ns, text] : times) EXPECT_EQ(utc_time_text(ns), text) << ns;
}

// A result holding `s` in every place a text can stand, and its line with
// each text exactly as nlohmann's dump writes it.
FileResult holding_everywhere(const std::string& s) {
    FileResult r;
    r.path = s;
    r.content_type = s;
    r.status = Status::Imported;
    r.attributes = ordered_json::object();
    r.attributes["k"] = s;
    r.attributes["l"] = ordered_json::array({s, 7});
    r.attributes[s] = true;
    return r;
}

std::string line_as_dumped(const std::string& s) {
    const std::string text = json_text(ordered_json(s));
    const std::string h = "\"" + hex(s) + "\"";
    const bool valid = is_utf8(s);
    std::string line = "{\"path\":" + text + (valid ? "" : ",\"path_bytes\":" + h) + ",\"content_type\":" + text +
                       ",\"importer\":null,\"status\":\"imported\",\"error\":null,\"attributes\":{\"k\":" + text +
                       ",\"l\":[" + text + ",7]";
    line += valid ? "," + text + ":true}}"
                  : "},\"attributes_bytes\":{\"6b\":" + h + ",\"6c\":[" + h + ",7]," + h + ":true}}";
    return line;
}

// Every text of a line, in every place a text can stand, comes out exactly
// as nlohmann's dump writes it, whether the line writer copies it or has
// the serializer escape it.
TEST(Output, JsonLineTextsAreWrittenAsDumpWritesThem) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {
        {"printable ASCII", "session 42 ~ !#$%&'()*+,-./:;<=>?@[]^_`{|}"},
        {"empty", ""},
        {"a quote", "say \"hi\""},
        {"a backslash", "C:\\dir"},
        {"a NUL byte", std::string("a\0b", 3)},
        {"control bytes", "\x01\x08\t\n\x0c\r\x1b\x1f"},
        {"DEL", "del\x7f"},
        {"two-, three- and four-byte UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a lone invalid byte", "bad\xff"},
        {"a cut sequence", "cut\xe2\x82"},
        {"an overlong form", "over\xc0\xaf"},
        {"a surrogate", "sur\xed\xa0\x80"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(json_line(holding_everywhere(row.bytes)), line_as_dumped(row.bytes));
    }
}

// The writer looks at eight bytes at a time: a byte that needs the
// serializer is seen in every place of a word and of the bytes after the
// last whole word, and the printable bytes next to those are not.
TEST(Output, JsonLineTextsAreCheckedInEveryPlace) {
    const char others[] = {'\0', '\x1f', ' ', '!', '"', '#', '[', '\\', ']', '~', '\x7f', '\x80', '\xff'};
    for (const char other : others) {
        for (size_t at = 0; at < 19; ++at) {
            SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << (static_cast<unsigned>(other) & 0xFF)
                                            << " at " << std::dec << at);
            std::string s(19, 'a');
            s[at] = other;
            EXPECT_EQ(json_line(holding_everywhere(s)), line_as_dumped(s));
        }
    }
}

// Every kind of value an importer can give comes out in the line exactly as
// nlohmann's dump writes it: numbers at their limits and past 2^53, floats
// in every form dump gives them, empty and nested containers.
TEST(Output, JsonLineValuesAreWrittenAsDumpWritesThem) {
    const ordered_json values[] = {
        0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
        std::numeric_limits<uint64_t>::max(), 9007199254740993, -9007199254740993,
        0.0, -0.0, 0.1, -2.5, 100.0, 1e15, 1e16, 1.5e300, 5e-324, 1e-7, 123456789.125,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), true, false, nullptr,
        ordered_json::object(), ordered_json::array(), ordered_json::array({ordered_json::array(), ordered_json::object()}),
        ordered_json({{"a", {{"b", ordered_json::array({1, "\x01", 2.5})}}}, {"", ""}}),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(json_text(value));
        FileResult r;
        r.path = "p";
        r.attributes = {{"v", value}};
        const std::string line = json_line(r);
        const std::string tail = ",\"attributes\":" + json_text(r.attributes) + "}";
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    }
}

TEST(Output, PrintableEscapesControlAndInvalidBytesOnly) {
    EXPECT_EQ(printable("caf\xc3\xa9 \x1b[31m\xff\t"), "caf\xc3\xa9 \\x1b[31m\\xff\\x09");
}

TEST(Output, HostAttributesBecomeJson) {
    host::Ref dict(host_dict_new());
    host::Ref list(host_array_new(2));
    host::Ref word(host_string_from_utf8("w"));
    host::Ref number(host_number_new(-7));
    host_array_append(list.get(), word.get());
    host_array_append(list.get(), number.get());
    host_dict_set(dict.get(), host_string_constant("z"), number.get());
    host_dict_set(dict.get(), host_string_constant("a"), list.get());
    host_dict_set(dict.get(), host_string_constant("id"), host_uuid_constant(ImporterTypeID));
    EXPECT_EQ(host_object_to_json(dict.get()).dump(),
              R"({"z":-7,"a":["w",-7],"id":"8B08C4BF-415B-11D8-B3F9-0003936726FC"})");
}

}  // namespace
}  // namespace metahost
