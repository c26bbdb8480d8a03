// Fuzz target: the whole ILBM extraction through the importer's ImportFile
// slot, on a file in memory holding the input's bytes.
//
// Checks: the outcome (true, false or the read error) is the reader's on the
// same bytes; a true answer stored the pixel width and height of the bitmap
// header the reader kept, and nothing else; a false or raised one stored
// nothing; an attribute already present is left alone; and every host object
// and release scope the call made is gone after it.
#include <cstdint>

#include "fuzz_support.h"
#include "iffToTiff.h"

namespace {

struct Expected {
    int answer;  // 1, 0, or -1 for the read error
    int64_t w = 0, h = 0;
};

Expected read_directly(const uint8_t* data, size_t size) {
    iff::InputBytes stream{data, 0, static_cast<uint32_t>(size)};
    iff::IFFILBMInfo pic{};
    Expected out{-1};
    try {
        out.answer = iff::readILBM(&stream, &pic);
        out.w = pic.bmhd.w;
        out.h = pic.bmhd.h;
    } catch (const host::HostError& e) {
        fuzzsupport::expect_read_error(e);
    }
    iff::systemRelease(pic.colorTable);
    iff::systemRelease(pic.imageData);
    return out;
}

int64_t number_at(HostObject* dict, HostObject* key) {
    HostObject* value = host_dict_get(dict, testsupport::text_of(key).c_str());
    FUZZ_CHECK(value != nullptr && host_kind(value) == HostKindNumber);
    return host_number_value(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::MemoryFile file;
    static const testsupport::Importer importer(MetadataImporterPluginFactory);
    if (size > UINT32_MAX) return 0;
    file.write(data, size);
    const Expected expected = read_directly(data, size);

    const testsupport::LiveObjects live;
    HostObject* path = host_string_from_path(file.path().c_str());
    HostObject* attributes = host_dict_new();
    host_dict_set(attributes, host_string_constant("kept"), host_string_constant("as it was"));
    int answer = -1;
    try {
        answer = importer.import(attributes, host_string_constant("image/x-ilbm"), path);
    } catch (const host::HostError& e) {
        fuzzsupport::expect_read_error(e);
    }

    FUZZ_CHECK(answer == expected.answer);
    FUZZ_CHECK(host_dict_get(attributes, "kept") == host_string_constant("as it was"));
    if (answer == 1) {
        FUZZ_CHECK(host_dict_count(attributes) == 3);
        FUZZ_CHECK(number_at(attributes, host_attr_pixel_width) == expected.w);
        FUZZ_CHECK(number_at(attributes, host_attr_pixel_height) == expected.h);
    } else {
        FUZZ_CHECK(host_dict_count(attributes) == 1);
    }
    host_release(attributes);
    host_release(path);
    fuzzsupport::expect_unchanged(live);
    return 0;
}
