// Which files the importer reads and answers true for: the path and the
// content-type identifier must convert to UTF-8 within 1024 bytes (or the
// message is printed and nothing is opened), and the file must open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "notes_importer.h"
#include "support/live_objects.h"

using notes_test::kConvertMessage;
using notes_test::kNotesType;
using notes_test::kSessionKey;

namespace {

class FileAndConversionTest : public notes_test::NotesImportTest {
protected:
    // Creates folders below the test folder so that a notes file at the
    // answered path, `length` bytes long, can exist; no name exceeds 255 bytes.
    std::string path_of_length(size_t length) const {
        std::string folder = dir_;
        while (length - folder.size() - 1 > 255) {
            folder += "/" + std::string(200, 'd');
            ::mkdir(folder.c_str(), 0700);
        }
        return folder + "/" + std::string(length - folder.size() - 1, 'n');
    }
};

constexpr char kNotes[] = "session: read\n";

TEST_F(FileAndConversionTest, PathAndIdentifierConversion) {
    struct Row {
        const char* name;
        std::string path;  // raw bytes
        std::string type;  // raw bytes
        bool converts;
    };
    const std::string plain = write_notes("plain.dbgnotes", kNotes);
    const std::string longest = path_of_length(1023);
    const std::string tooLong = path_of_length(1024);
    write_notes(longest.substr(dir_.size() + 1), kNotes);
    write_notes(tooLong.substr(dir_.size() + 1), kNotes);
    // Bytes that are no UTF-8; the file exists under that raw name.
    const std::string notUtf8 = write_notes("caf\xe9.dbgnotes", kNotes);

    const Row rows[] = {
        {"path of 1023 bytes", longest, kNotesType, true},
        {"path of 1024 bytes", tooLong, kNotesType, false},
        {"path bytes not UTF-8", notUtf8, kNotesType, false},
        {"identifier of 1023 bytes", plain, std::string(1023, 't'), true},
        {"identifier of 1024 bytes", plain, std::string(1024, 't'), false},
        {"identifier bytes not UTF-8", plain, "text/x-\xff", false},
        {"neither converts", notUtf8, "text/x-\xff", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        attributes_ = host::Ref(host_dict_new());
        testsupport::LiveObjects live;
        const notes_test::ImportOutcome outcome = import(row.path, row.type);
        if (row.converts) {
            EXPECT_EQ(outcome.result, 1);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(string_attribute(kSessionKey), "read");
            EXPECT_EQ(outcome.dump, notes_test::dump_of(attributes_.get()));
        } else {
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.out, kConvertMessage);
            EXPECT_EQ(host_dict_count(attributes_.get()), 0u);
            EXPECT_EQ(outcome.dump, "") << "nothing is dumped";
            EXPECT_NO_LIVE_CHANGE(live);
        }
    }
}

TEST_F(FileAndConversionTest, OpeningAndReading) {
    struct Row {
        const char* name;
        std::string path;
        Boolean result;
        bool dumped;
    };
    ASSERT_EQ(::mkfifo((dir_ + "/fifo.dbgnotes").c_str(), 0600), 0);
    const Row rows[] = {
        {"empty file", write_notes("empty.dbgnotes", ""), 1, true},
        {"missing file", dir_ + "/missing.dbgnotes", 0, false},
        // Opens, but the first read fails (nothing is mapped at address 0): like the end of a file.
        {"read error", "/proc/self/mem", 1, true},
        // Only regular files are read: a FIFO with no writer must not block,
        // a device may never end.
        {"fifo", dir_ + "/fifo.dbgnotes", 0, false},
        {"device", "/dev/zero", 0, false},
        {"folder", dir_, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LiveObjects live;
        ::alarm(30);  // a blocked open ends the test program rather than hanging it
        const notes_test::ImportOutcome outcome = import(row.path);
        ::alarm(0);
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(host_dict_count(attributes_.get()), 0u);
        EXPECT_EQ(outcome.dump, row.dumped ? notes_test::dump_of(attributes_.get()) : "");
        EXPECT_NO_LIVE_CHANGE(live);
    }
}

}  // namespace
