// The malformed-ILBM corpus: the shapes behind faults in IFF readers, each
// with the outcome the ILBM importer must give it.
//
//   malformed_ilbm write DIR        writes every file into DIR (emptied first)
//   malformed_ilbm check RESULTS    compares `metahost import --json` lines with
//                                   the expected outcomes; exit 1 on a mismatch
//
// Most pictures have a bitmap header of 300 x 200 (non-square, so a swapped
// width and height shows). "declined" is the importer's false answer, "error"
// the read error; an imported file must carry exactly its width and height.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/ilbm_bytes.h"
#include "support/tool_help.h"

namespace {

using namespace ilbmbytes;  // cat, u32, chunk, kForm, bmhd_data

Bytes id(const char (&name)[5]) { return {name, name + 4}; }
Bytes zeros(size_t n) { return Bytes(n, 0); }

const Bytes kBmhd = chunk("BMHD", bmhd_data(300, 200));
const Bytes kBody = chunk("BODY", Bytes{0xAB, 0xCD});

struct Case {
    std::string name;
    Bytes data;
    std::string status;  // imported, declined or error
    int w = 0, h = 0;    // when imported
};

std::vector<Case> corpus() {
    std::vector<Case> c;
    const auto imported = [&](const char* name, Bytes data, int w = 300, int h = 200) {
        c.push_back({name, std::move(data), "imported", w, h});
    };
    const auto declined = [&](const char* name, Bytes data) { c.push_back({name, std::move(data), "declined"}); };
    const auto error = [&](const char* name, Bytes data) { c.push_back({name, std::move(data), "error"}); };

    // Headers cut short or not an ILBM FORM.
    error("empty", {});
    error("seven-bytes", {'F', 'O', 'R', 'M', 0, 0, 0});
    error("form-without-type", {'F', 'O', 'R', 'M', 0, 0, 0, 4});
    declined("not-form", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E'});
    declined("other-form-type", cat({id("FORM"), u32(0), id("8SVX"), kBmhd, kBody}));
    declined("form-header-only", kForm);
    error("cut-in-chunk-header", cat({kForm, kBmhd, {'C', 'M', 'A', 'P', 0, 0}}));
    error("cut-in-bmhd", cat({kForm, chunk("BMHD", 20, zeros(11))}));
    imported("form-size-0", cat({kForm, kBmhd, kBody}));
    imported("form-size-ffffffff", cat({id("FORM"), u32(0xFFFFFFFF), id("ILBM"), kBmhd, kBody}));

    // Sizes near 2^32 on a chunk that is skipped: the skip passes the end and
    // the walk ends. Computed in 32 bits it would wrap: to a skip of 0 (size
    // and pad make 2^32) and so onto the BODY behind; back onto its own header,
    // forever; or back onto a BODY hidden inside an earlier chunk's data.
    declined("skip-size-ffffffff-pad-wraps-to-0", cat({kForm, kBmhd, chunk("ANNO", 0xFFFFFFFF), kBody}));
    declined("skip-size-fffffff8-wraps-onto-itself", cat({kForm, kBmhd, chunk("ANNO", 0xFFFFFFF8), kBody}));
    declined("skip-wraps-onto-hidden-body",
             cat({kForm, kBmhd, chunk("JUNK", 8, chunk("BODY", 0)), chunk("WRAP", 0xFFFFFFF0 /* -16 */)}));
    declined("skip-size-7fffffff", cat({kForm, kBmhd, chunk("ANNO", 0x7FFFFFFF), kBody}));
    declined("skip-size-80000000-negative-if-signed", cat({kForm, kBmhd, chunk("ANNO", 0x80000000), kBody}));

    // A BODY larger than the file raises, however large; one that ends exactly
    // at the end of the file is read.
    error("body-size-ffffffff", cat({kForm, kBmhd, chunk("BODY", 0xFFFFFFFF, zeros(16))}));
    error("body-size-80000000", cat({kForm, kBmhd, chunk("BODY", 0x80000000, zeros(16))}));
    error("body-size-fffffff0-wraps", cat({kForm, kBmhd, chunk("BODY", 0xFFFFFFF0, zeros(16))}));
    error("body-one-byte-longer-than-file", cat({kForm, kBmhd, chunk("BODY", 17, zeros(16))}));
    imported("body-ends-at-end-of-file", cat({kForm, kBmhd, chunk("BODY", 16, zeros(16))}));

    // Colour maps: the count is chunkSize / 3 cut to 16 bits, bytes beyond its
    // triples are not skipped, and a pad byte follows an odd count.
    imported("cmap-count-65536-cut-to-0", cat({kForm, kBmhd, chunk("CMAP", 3 * 65536), kBody}));
    imported("cmap-count-65537-cut-to-1", cat({kForm, kBmhd, chunk("CMAP", 3 * 65537, {1, 2, 3, /* pad */ 0}), kBody}));
    imported("cmap-size-ffffffff-count-21845",
             cat({kForm, kBmhd, chunk("CMAP", 0xFFFFFFFF, zeros(3 * 21845 + 1 /* pad */)), kBody}));
    imported("cmap-size-65535", cat({kForm, kBmhd, chunk("CMAP", Bytes(65535, 0x70)), kBody}));
    imported("cmap-size-0", cat({kForm, kBmhd, chunk("CMAP", 0), kBody}));
    error("cmap-triples-past-end", cat({kForm, kBmhd, chunk("CMAP", 300, zeros(10))}));

    // BMHD and CAMG are read by their fixed lengths whatever their size says.
    imported("bmhd-size-ffffffff", cat({kForm, chunk("BMHD", 0xFFFFFFFF, bmhd_data(300, 200)), kBody}));
    // Size 0: the next chunk's 20 bytes become the header: w "AN", h "NO".
    imported("bmhd-size-0-reads-next-chunk", cat({kForm, chunk("BMHD", 0), chunk("ANNO", zeros(12)), kBody}),
             0x414E, 0x4E4F);
    error("bmhd-size-10-at-end", cat({kForm, chunk("BMHD", 10, zeros(10)), chunk("BODY", 0)}));
    // Size 22: the next header starts 2 bytes early, 00 00 "BO", and claims
    // "DY" 00 00 bytes, past the end.
    declined("bmhd-size-22", cat({kForm, chunk("BMHD", 22, cat({bmhd_data(300, 200), zeros(2)})), chunk("BODY", 0)}));
    // Size 65535: the 65,515 bytes behind the header hold a chunk that the
    // walk skips, and with both pads it lands on the BODY.
    imported("bmhd-size-65535",
             cat({kForm, chunk("BMHD", 65535, cat({bmhd_data(300, 200), chunk("FILL", zeros(65507))})), kBody}));
    declined("camg-size-2", cat({kForm, kBmhd, chunk("CAMG", 2, {0, 0}), chunk("BODY", 4, zeros(4))}));
    declined("camg-size-8", cat({kForm, kBmhd, chunk("CAMG", 8, zeros(8)), chunk("BODY", 0)}));
    error("camg-size-0-at-end", cat({kForm, kBmhd, chunk("CAMG", 0), chunk("BODY", 0)}));

    // Zero and 65,535 sizes elsewhere.
    imported("body-size-0", cat({kForm, kBmhd, chunk("BODY", 0)}));
    imported("body-size-65535", cat({kForm, kBmhd, chunk("BODY", Bytes(65535, 0x55))}));
    imported("skip-size-0-chunks", cat({kForm, chunk("ANNO", 0), kBmhd, chunk("AUTH", 0), chunk("(c) ", 0), kBody}));
    imported("skip-size-65535", cat({kForm, kBmhd, chunk("ANNO", Bytes(65535, 'a')), kBody}));

    // Nothing behind the BODY is read.
    imported("chunks-after-body", cat({kForm, kBmhd, kBody, chunk("BMHD", bmhd_data(640, 480)), chunk("BODY", 0)}));
    imported("cut-chunk-after-body", cat({kForm, kBmhd, kBody, {'C', 'M', 'A'}}));

    // Stray bytes.
    error("one-stray-byte-at-end", cat({kForm, kBmhd, {0x00}}));
    error("seven-stray-bytes-at-end", cat({kForm, kBmhd, {1, 2, 3, 4, 5, 6, 7}}));
    imported("stray-bytes-after-body", cat({kForm, kBmhd, kBody, {1, 2, 3}}));
    declined("stray-byte-before-form", cat({{0x00}, kForm, kBmhd, kBody}));
    // One byte between chunks: the next header reads 00 "BOD" and "Y" 00 00 00.
    declined("stray-byte-between-chunks", cat({kForm, kBmhd, {0x00}, chunk("BODY", 0)}));

    // A million tiny unknown chunks, of sizes 0 and 1 (with its pad), before the header and body.
    const Bytes tiny[2] = {chunk("TINY", 0), chunk("TINY", Bytes{'x'})};
    Bytes many = kForm;
    many.reserve(kForm.size() + 500'000 * (tiny[0].size() + tiny[1].size()));
    for (int i = 0; i < 1'000'000; ++i) many.insert(many.end(), tiny[i % 2].begin(), tiny[i % 2].end());
    imported("million-tiny-chunks", cat({many, kBmhd, kBody}));
    return c;
}

int write_corpus(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const Case& k : corpus()) {
        std::ofstream out(dir / k.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(k.data.data()), static_cast<std::streamsize>(k.data.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / k.name).c_str());
            return 1;
        }
    }
    return 0;
}

int check_results(const std::filesystem::path& results) {
    using nlohmann::json;
    std::map<std::string, json> lines;
    std::ifstream in(results);
    for (std::string text; std::getline(in, text);) {
        const json line = json::parse(text);
        lines[std::filesystem::path(line.at("path").get<std::string>()).filename().string()] = line;
    }

    int failures = 0;
    const auto mismatch = [&](const std::string& name, const std::string& what) {
        std::printf("MISMATCH %s: %s\n", name.c_str(), what.c_str());
        ++failures;
    };
    const std::vector<Case> cases = corpus();
    for (const Case& k : cases) {
        const auto it = lines.find(k.name);
        if (it == lines.end()) {
            mismatch(k.name, "no result line");
            continue;
        }
        const json& line = it->second;
        json attributes = json::object();
        json error = nullptr;
        if (k.status == "imported") attributes = {{"pixel_width", k.w}, {"pixel_height", k.h}};
        if (k.status == "error") error = {{"name", "BadIFFFileException"}, {"reason", "Can't read IFF file"}};
        if (line.value("importer", json()) != "ilbm_extractor") mismatch(k.name, "importer " + line.dump());
        if (line.value("status", "") != k.status) mismatch(k.name, "expected " + k.status + ", got " + line.dump());
        if (line.value("attributes", json()) != attributes) mismatch(k.name, "attributes " + line.dump());
        if (line.value("error", json()) != error) mismatch(k.name, "error " + line.dump());
        std::printf("%-40s %s\n", k.name.c_str(), line.value("status", "?").c_str());
    }
    if (lines.size() != cases.size()) mismatch("corpus", std::to_string(lines.size()) + " result lines for " +
                                                             std::to_string(cases.size()) + " files");
    std::printf("%zu passed, %d failed\n", cases.size() - static_cast<size_t>(failures), failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr char kUsage[] = "usage: malformed_ilbm write DIR | check RESULTS";
    if (testsupport::answered_help(argc, argv, kUsage)) return 0;
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "write") return write_corpus(argv[2]);
    if (mode == "check") return check_results(argv[2]);
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
}
