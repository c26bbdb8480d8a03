// host_file_bytes: whole regular files as scoped buffers; null otherwise.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_handles.h"
#include "support/live_objects.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using host::Ref;

class FileBytes : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& contents) { return scratch_.write(name, contents); }
    // The buffer's contents, or "<null>: " and why.
    static std::string read(const std::string& path) {
        host::ReleaseScope scope;
        Ref p(host_string_from_path(path.c_str()));
        host_file_failure_reset();
        HostObject* data = host_file_bytes(p.get());
        const char* failure = host_file_failure(p.get());
        if (data == nullptr) return std::string("<null>: ") + (failure != nullptr ? failure : "(no reason)");
        EXPECT_EQ(failure, nullptr);
        EXPECT_NE(host_data_bytes(data), nullptr);
        return std::string(reinterpret_cast<const char*>(host_data_bytes(data)), host_data_length(data));
    }

    testsupport::ScratchDir scratch_{"file_bytes_test"};
    fs::path dir_ = scratch_.path();
};

TEST_F(FileBytes, Cases) {
    const std::string binary("FORM\0\0\0\x04ILBM\xFF", 13);
    const std::string empty = write("empty", "");
    const std::string full = write("binary", binary);
    const std::string latin = write("caf\xE9", "bytes");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    ::mkfifo((dir_ / "fifo").c_str(), 0600);

    struct Row {
        const char* name;
        std::string path;
        std::string expected;
    } rows[] = {
        {"empty file gives a valid empty buffer", empty, ""},
        {"whole file, NUL and high bytes kept", full, binary},
        {"non-UTF-8 file name", latin, "bytes"},
        {"missing file", (dir_ / "missing").string(), "<null>: No such file or directory"},
        {"directory", dir_.string(), "<null>: not a regular file"},
        {"dangling link", (dir_ / "dangling").string(), "<null>: No such file or directory"},
        {"fifo is not waited on", (dir_ / "fifo").string(), "<null>: not a regular file"},
    };
    testsupport::LiveObjects live;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read(row.path), row.expected);
    }
    EXPECT_NO_LIVE_CHANGE(live);
}

// The size and time the host tells are those of the descriptor it read,
// for the path it read last, until the next reset; a file it could not
// open tells none.
TEST_F(FileBytes, TellsTheStatOfTheFileAsItWasRead) {
    const std::string path = write("read", "four");
    const std::string later = write("later", "");
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    Ref p(host_string_from_path(path.c_str()));
    Ref other(host_string_from_path((dir_ / "missing").c_str()));
    int64_t size = -1;
    int64_t mtime_ns = -1;
    host_file_failure_reset();
    EXPECT_EQ(host_file_read_stat(p.get(), &size, &mtime_ns), 0) << "nothing read yet";
    {
        host::ReleaseScope scope;
        ASSERT_NE(host_file_bytes(p.get()), nullptr);
        std::ofstream(path, std::ios::app) << "more";  // after the read: not what was read
    }
    ASSERT_EQ(host_file_read_stat(p.get(), &size, &mtime_ns), 1);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(mtime_ns, 1'000'000'000'000'005);
    EXPECT_EQ(host_file_read_stat(other.get(), &size, &mtime_ns), 0) << "another path";
    {
        host::ReleaseScope scope;
        EXPECT_EQ(host_file_bytes(other.get()), nullptr);
    }
    EXPECT_EQ(host_file_read_stat(other.get(), &size, &mtime_ns), 0) << "a read that found no file";
    {
        host::ReleaseScope scope;
        Ref l(host_string_from_path(later.c_str()));
        ASSERT_NE(host_file_bytes(l.get()), nullptr);
    }
    EXPECT_EQ(host_file_read_stat(p.get(), &size, &mtime_ns), 0) << "a later read of another file";
    {
        host::ReleaseScope scope;
        ASSERT_NE(host_file_bytes(p.get()), nullptr);
    }
    host_file_failure_reset();
    EXPECT_EQ(host_file_read_stat(p.get(), &size, &mtime_ns), 0) << "after a reset";
}

TEST_F(FileBytes, LargeFilesAndBuffersReusedForSmallerOnes) {
    // Large files are read into buffers of their own, small ones into reused
    // buffers; after each, a smaller file must still read as exactly its own
    // bytes.
    std::string big(size_t{9} << 20 | 3, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
    const std::string large = write("large", big);
    const std::string small = write("small", "tiny");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(read(large) == big);
        EXPECT_EQ(read(small), "tiny");
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLargeFilesMapped = false;  // sanitizer builds read every file into an exact buffer
#else
constexpr bool kLargeFilesMapped = true;
#endif

#if defined(IMPORTERS_TESTS_UNDER_EMULATOR)
// A user-mode emulator keeps bus errors and address-space limits to itself
// and cannot run a death test's child; the native builds run these.
constexpr bool kNativeProcess = false;
#else
constexpr bool kNativeProcess = true;
#endif

// A large file is mapped: one that shrinks while its bytes are in use reads
// as zeros past its new end instead of faulting the process, and the host
// learns of it as a failed read once the bytes are released.
TEST_F(FileBytes, ALargeFileThatShrinksWhileInUseReadsZerosNotACrash) {
    if (!kLargeFilesMapped) GTEST_SKIP() << "large files are not mapped in sanitizer builds";
    if (!kNativeProcess) GTEST_SKIP() << "bus errors are the emulator's own";
    const std::string path = write("shrinking", std::string(size_t{9} << 20, 'x'));
    testsupport::LiveObjects live;
    host_file_failure_reset();
    Ref p(host_string_from_path(path.c_str()));
    {
        host::ReleaseScope scope;
        HostObject* data = host_file_bytes(p.get());
        ASSERT_NE(data, nullptr);
        const volatile uint8_t* bytes = host_data_bytes(data);
        EXPECT_EQ(bytes[5u << 20], 'x');
        ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
        EXPECT_EQ(bytes[4095], 'x') << "the page still in the file";
        EXPECT_EQ(bytes[5u << 20], 0) << "a page the file lost";
        EXPECT_EQ(bytes[(9u << 20) - 1], 0);
        EXPECT_EQ(host_data_length(data), size_t{9} << 20);
        EXPECT_EQ(host_file_failure(p.get()), nullptr) << "not before its bytes are released";
    }
    EXPECT_STREQ(host_file_failure(p.get()), "the file shrank while it was read");
    host_file_failure_reset();
    p = Ref();
    EXPECT_NO_LIVE_CHANGE(live);
}

// The host handles SIGBUS for its own mappings only: any other stays fatal.
TEST_F(FileBytes, ABusErrorOutsideTheHostsMappingsStillEndsTheProcess) {
    if (!kLargeFilesMapped) GTEST_SKIP() << "large files are not mapped in sanitizer builds";
    if (!kNativeProcess) GTEST_SKIP() << "bus errors are the emulator's own";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string large = write("large", std::string(size_t{9} << 20, 'x'));
    const std::string other = write("other", std::string(8192, 'y'));
    EXPECT_EXIT(
        {
            read(large);  // the host's handler is in place from here on
            const int fd = ::open(other.c_str(), O_RDONLY);
            auto* bytes = static_cast<const volatile uint8_t*>(::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
            if (::truncate(other.c_str(), 0) != 0) std::_Exit(3);
            std::_Exit(bytes[4096] == 0 ? 4 : 5);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

TEST_F(FileBytes, UnreadableFileGivesNull) {
    const std::string path = write("secret", "x");
    fs::permissions(path, fs::perms::none);
    EXPECT_EQ(testsupport::run_without_root([&] { return read(path) == "<null>: Permission denied"; }), 0);
}

TEST_F(FileBytes, FailureIsToldForItsPathUntilTheReset) {
    const std::string good = write("good", "x");
    Ref missing(host_string_from_path((dir_ / "missing").c_str()));
    Ref other(host_string_from_path(good.c_str()));
    host::ReleaseScope scope;
    host_file_failure_reset();
    EXPECT_EQ(host_file_bytes(missing.get()), nullptr);
    EXPECT_STREQ(host_file_failure(missing.get()), "No such file or directory");
    EXPECT_EQ(host_file_failure(other.get()), nullptr) << "another path did not fail";
    host_file_failure_reset();
    EXPECT_EQ(host_file_failure(missing.get()), nullptr);
}

TEST_F(FileBytes, FileBeyondThirtyTwoBitPositionsGivesNull) {
    // A sparse file of 2^32 bytes costs no disk; one byte less is still served.
    const std::string path = write("huge", "");
    ASSERT_EQ(::truncate(path.c_str(), 0x100000000LL), 0);
    EXPECT_EQ(read(path), "<null>: 4294967296 bytes, more than an importer can address (4 GiB)");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(FileBytes, FileLargerThanTheMemoryLeftGivesNullWithTheReason) {
    if (!kNativeProcess) GTEST_SKIP() << "the address-space limit is the emulator's own";
    // Under an address-space limit a child cannot allocate a sparse 1 GiB file.
    const std::string path = write("sparse", "");
    ASSERT_EQ(::truncate(path.c_str(), 1LL << 30), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        std::ifstream status("/proc/self/statm");
        size_t pages = 0;
        status >> pages;
        const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_AS, &r);
        ::_exit(read(path) == "<null>: not enough memory for its 1073741824 bytes" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

// A host's hooks hear of each file's size before its bytes are taken and
// again once they are released; a file that is not read costs nothing.
uint64_t taken = 0;
uint64_t given_back = 0;

TEST_F(FileBytes, MemoryHooksCountEachFileFromTakingToRelease) {
    const std::string path = write("counted.bin", std::string(300, 'c'));
    host_set_file_memory_hooks([](uint64_t bytes) { taken += bytes; }, [](uint64_t bytes) { given_back += bytes; });
    taken = given_back = 0;
    {
        host::ReleaseScope scope;
        Ref p(host_string_from_path(path.c_str()));
        ASSERT_NE(host_file_bytes(p.get()), nullptr);
        EXPECT_EQ(taken, 300u);
        EXPECT_EQ(given_back, 0u) << "held until the scope releases the buffer";
        Ref missing(host_string_from_path((path + ".missing").c_str()));
        EXPECT_EQ(host_file_bytes(missing.get()), nullptr);
    }
    host_set_file_memory_hooks(nullptr, nullptr);
    EXPECT_EQ(taken, 300u);
    EXPECT_EQ(given_back, 300u);
}

}  // namespace
