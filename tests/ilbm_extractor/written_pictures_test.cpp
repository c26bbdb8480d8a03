// Pictures written by an independent ILBM writer (netpbm's ppmtoilbm) at test
// time, in several sizes and depths, must import with the sizes they were
// written with. Skipped when the tools are not installed.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "host/host_handles.h"
#include "ilbm_test_support.h"
#include "support/live_objects.h"
#include "support/plugin_loader.h"

namespace {

using ilbmtest::Bytes;

// Tries each colon-separated directory of PATH in turn for an entry this process may execute. An
// unset PATH counts as empty, and empty entries are passed over, so both find nothing.
bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

struct Written {
    int w, h;
    int colours;          // quantised to this many; 0: one flat colour
    const char* options;  // for ppmtoilbm
    int planes;           // in the header written; 0: not checked
    bool picture;         // written with a BODY
};

const Written kWritten[] = {
    {1, 1, 0, "", 1, true},
    {37, 23, 2, "-fixplanes 1", 1, true},
    {29, 17, 4, "-fixplanes 2 -nocompress", 2, true},
    {101, 7, 32, "-fixplanes 5", 5, true},
    {255, 1, 8, "-fixplanes 7", 7, true},
    {320, 200, 16, "-fixplanes 4", 4, true},
    {640, 3, 256, "-fixplanes 8", 8, true},
    {53, 71, 256, "-24force", 24, true},
    {64, 48, 256, "-ham6", 6, true},
    {48, 64, 256, "-ham8", 8, true},
    {97, 61, 256, "-dcforce", 0, true},
    {131, 77, 4, "-cmaponly", 0, false},  // colour map only: no BODY
};

// Builds a shell pipeline: row {37, 23, 2} makes a 37 by 23 pattern, reduces it to 2 colours and
// hands it to ppmtoilbm with "-fixplanes 1". The fixed seed repeats the same pattern on each run.
// The output path stands in single quotes, so it must contain none itself.
std::string command(const Written& row, const std::string& out) {
    const std::string size = std::to_string(row.w) + " " + std::to_string(row.h);
    const std::string source = row.colours == 0 ? "ppmmake rgb:ff/80/00 " + size
                                                : "ppmpat -poles -randomseed 7 " + size + " | pnmquant " +
                                                      std::to_string(row.colours);
    return source + " 2>/dev/null | ppmtoilbm " + row.options + " > '" + out + "' 2>/dev/null";
}

// A file that cannot be opened gives an empty result rather than an error.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WrittenPictures, ImportWithTheSizesTheyWereWrittenWith) {
    // The first missing tool skips the whole test, before the plugin is loaded.
    for (const char* tool : {"ppmmake", "ppmpat", "pnmquant", "ppmtoilbm"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (netpbm)";
    }
    testsupport::LoadedPlugin plugin("ilbm_extractor");
    testsupport::Importer importer(plugin.factory());
    testsupport::ScratchDir dir("ilbm_written_pictures");
    // Declared after the plugin and importer, so that the objects compared at the end are those of
    // the imports, not of the loading.
    testsupport::LiveObjects live;
    for (const Written& row : kWritten) {
        // One name serves every row, as the shell's redirection truncates the previous picture.
        const std::string out = (dir.path() / "picture.ilbm").string();
        const std::string cmd = command(row, out);
        SCOPED_TRACE(cmd);
        // A pipeline's status is that of its last command, here ppmtoilbm; a failure ends the
        // test, since there would be no sound picture to import.
        ASSERT_EQ(std::system(cmd.c_str()), 0);

        HostObject* dict = host_dict_new();
        host::Ref path(host_string_from_path(out.c_str()));
        EXPECT_EQ(importer.import(dict, host_string_constant("image/x-ilbm"), path.get()), row.picture ? 1 : 0);
        if (row.picture) {
            EXPECT_EQ(ilbmtest::stored_number(dict, host_attr_pixel_width), row.w);
            EXPECT_EQ(ilbmtest::stored_number(dict, host_attr_pixel_height), row.h);
        } else {
            // A declined file must leave the dictionary empty, with no size stored.
            EXPECT_EQ(host_dict_count(dict), 0u);
        }
        host_release(dict);

        // Parses the file again by calling the reader directly, because the dictionary checks
        // above cover only width and height. The stream points into bytes, which must outlive it.
        if (row.planes != 0) {  // the depth asked for is the depth written
            const Bytes bytes = read_file(out);
            iff::InputBytes stream{bytes.data(), 0, static_cast<uint32_t>(bytes.size())};
            iff::IFFILBMInfo pic{};
            EXPECT_EQ(iff::readILBM(&stream, &pic), 1);
            EXPECT_EQ(static_cast<unsigned char>(pic.bmhd.nPlanes), row.planes);
            // The colour table and image data are left to the caller after a read, so they are
            // released for each row.
            iff::systemRelease(pic.colorTable);
            iff::systemRelease(pic.imageData);
        }
    }
    EXPECT_NO_LIVE_CHANGE(live);
}

}  // namespace
