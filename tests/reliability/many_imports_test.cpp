// Many imports in one process through both loaded importers: 10,000 files of
// good, cut-short and malformed pictures and notes, one after another. Every
// outcome is checked; the host's live objects are back at their start after
// 2,000 imports and after all of them, and the resident memory after 10,000
// is that after 2,000, give or take a little, so nothing piles up per file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_error.h"
#include "host/host_handles.h"
#include "support/ilbm_bytes.h"
#include "support/live_objects.h"
#include "support/plugin_loader.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ilbmbytes;  // cat, chunk, kForm, bmhd_data

Bytes bmhd(uint32_t w, uint32_t h) { return chunk("BMHD", bmhd_data(w, h)); }

// Buffers large enough that keeping one per import would show in the resident
// memory: an 8 KiB body and a colour table of 65,535 entries (256 KiB).
const Bytes kBigBody = chunk("BODY", 8192, Bytes(8192, 0x5A));
const Bytes kBigMapCut = chunk("CMAP", 3 * 65535, Bytes(30, 0x11));

struct File {
    enum Importer { Picture, Notes } importer;
    std::string path;
    enum Outcome { True, False, ReadError } outcome;
    int64_t w = 0, h = 0;              // pictures answering true
    std::string session = {};          // notes
};

// File i of the mix, written into `dir`.
File make_file(const fs::path& dir, int i) {
    const auto w = static_cast<uint32_t>(1 + i % 4093), h = static_cast<uint32_t>(1 + i % 2039);
    File f{File::Picture, (dir / std::to_string(i)).string(), File::True};
    Bytes bytes;
    switch (i % 6) {
        case 0:  // a picture
            bytes = cat({kForm, bmhd(w, h), chunk("ANNO", 3, {'a', 'b', 'c', 0}), kBigBody});
            f.w = w, f.h = h;
            break;
        case 1:  // cut short inside a colour map whose table is already allocated
            bytes = cat({kForm, bmhd(w, h), kBigMapCut});
            f.outcome = File::ReadError;
            break;
        case 2:  // no body: a skipped chunk claims more than the file holds
            bytes = cat({kForm, bmhd(w, h), chunk("CMAP", 6, {0xF0, 0, 0, 0, 0xA0, 0x50}), chunk("ANNO", 0xFFFFFFF0)});
            f.outcome = File::False;
            break;
        case 3:  // two colour maps, the first one freed by the reader, then the body
            bytes = cat({kForm, chunk("CMAP", 3, {1, 2, 3, 0}), bmhd(w, h), chunk("CMAP", 3 * 300, Bytes(900, 0x80)),
                         kBigBody, {'C', 'M', 'A'} /* cut, behind the body */});
            f.w = w, f.h = h;
            break;
        case 4: {  // notes
            f.importer = File::Notes;
            f.session = "run " + std::to_string(i);
            const std::string text = "# notes\nsession: " + f.session + "\nbrelk: " + std::to_string(i) +
                                     "\nkeywords: many, imports\nsession: later\n";
            bytes.assign(text.begin(), text.end());
            break;
        }
        default: {  // notes that are no text: invalid UTF-8, NUL bytes, a 3,000-byte line
            f.importer = File::Notes;
            const std::string text = std::string("session: \xFF\xFE\n\0brelk: x\n", 22) + std::string(3000, 'z') + "\n";
            bytes.assign(text.begin(), text.end());
            break;
        }
    }
    std::ofstream(f.path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return f;
}

size_t resident_kib() {
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers hold freed memory back in quarantine and shadow memory; there the
// live objects and the sanitizer's own leak check stand in for the figure.
constexpr bool kResidentMemoryIsMeaningful = false;
#else
constexpr bool kResidentMemoryIsMeaningful = true;
#endif

class ManyImports : public ::testing::Test {
protected:
    ManyImports() {
        host_set_diagnostic_stream(dumps_);
    }
    ~ManyImports() override {
        host_set_diagnostic_stream(nullptr);
        std::fclose(dumps_);
    }

    // One import of `f` into a fresh dictionary; checks its outcome and attributes.
    void import(const File& f) const {
        host::Ref path(host_string_from_path(f.path.c_str()));
        host::Ref attributes(host_dict_new());
        const testsupport::Importer& importer = f.importer == File::Picture ? pictures_ : notes_;
        int outcome = -1;
        try {
            outcome = importer.import(attributes.get(), host_string_constant("application/octet-stream"), path.get());
        } catch (const host::HostError& e) {
            ASSERT_EQ(e.name(), "BadIFFFileException") << f.path;
        }
        const int expected = f.outcome == File::True ? 1 : f.outcome == File::False ? 0 : -1;
        ASSERT_EQ(outcome, expected) << f.path;
        if (f.importer == File::Picture) {
            ASSERT_EQ(host_dict_count(attributes.get()), outcome == 1 ? 2u : 0u) << f.path;
            if (outcome == 1) {
                ASSERT_EQ(host_number_value(host_dict_get(attributes.get(), "pixel_width")), f.w) << f.path;
                ASSERT_EQ(host_number_value(host_dict_get(attributes.get(), "pixel_height")), f.h) << f.path;
            }
        } else if (!f.session.empty()) {
            ASSERT_EQ(host_dict_count(attributes.get()), 3u) << f.path;
            size_t length = 0;
            const char* session = host_string_bytes(host_dict_get(attributes.get(), "com_zorvo_dbgSessionName"), &length);
            ASSERT_EQ(std::string(session, length), f.session) << f.path;
        } else {
            ASSERT_EQ(host_dict_count(attributes.get()), 0u) << f.path;
        }
    }

    testsupport::ScratchDir scratch_{"many_imports"};
    fs::path dir_ = scratch_.path();
    FILE* dumps_ = std::fopen("/dev/null", "w");
    testsupport::LoadedPlugin picturePlugin_{"ilbm_extractor"};
    testsupport::LoadedPlugin notesPlugin_{"session_extractor"};
    testsupport::Importer pictures_{picturePlugin_.factory()};
    testsupport::Importer notes_{notesPlugin_.factory()};
};

TEST_F(ManyImports, LiveObjectsAndResidentMemoryStayFlat) {
    constexpr int kFiles = 10'000;
    constexpr int kSettled = 2'000;
    std::vector<File> files;
    files.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) files.push_back(make_file(dir_, i));

    const testsupport::LiveObjects live;
    size_t settled = 0;
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_NO_FATAL_FAILURE(import(files[static_cast<size_t>(i)]));
        if (i + 1 == kSettled) {
            EXPECT_NO_LIVE_CHANGE(live);
            settled = resident_kib();
        }
    }
    EXPECT_NO_LIVE_CHANGE(live);
    EXPECT_EQ(host_release_scope_depth(), 0u);

    const size_t after = resident_kib();
    std::printf("resident memory: %zu KiB after %d imports, %zu KiB after %d\n", settled, kSettled, after, kFiles);
    RecordProperty("resident_kib_settled", static_cast<int>(settled));
    RecordProperty("resident_kib_after", static_cast<int>(after));
    if (kResidentMemoryIsMeaningful) {
        // 4 MiB is far above the noise and far below what keeping one body,
        // colour table, file buffer or open file per import would add up to.
        EXPECT_LE(after, settled + 4096) << "resident memory grew with the number of imports";
    }
}

}  // namespace
