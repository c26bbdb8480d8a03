// The sniffer: through a helper every file gets the type GIO gives it here,
// over a real tree, and a helper that is killed, answers garbage or another
// request's answer, goes silent or never starts costs no file its type.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "typing/content_type.h"
#include "typing/sniff_worker.h"
#include "typing/sniffer.h"
#include "unit/test_sniffers.h"

namespace metahost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Named {
    std::string path;
    std::string head;
};

// Files whose names leave their types open, with bytes of many kinds.
std::vector<Named> made_up_files(size_t count) {
    const char* names[] = {"plain", "page.html", "script.py", "data", "Makefile.in", "x.desktop.bak"};
    const std::string heads[] = {
        "just words\n",
        std::string("\x7f" "ELF\x02\x01\x01\0", 8),
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n",
        "#!/bin/sh\necho hi\n",
        std::string(64, '\0'),
        "",
        "[Desktop Entry]\nType=Application\nExec=x\n",
        "%PDF-1.4\n",
        std::string("\xff\xfe\x00\x01\x80", 5),
    };
    std::vector<Named> files;
    for (size_t i = 0; i < count; ++i) {
        files.push_back({"/nowhere/" + std::to_string(i) + "/" + names[i % std::size(names)],
                         heads[(i / std::size(names)) % std::size(heads)]});
    }
    return files;
}

// Up to `most` regular files of `roots` (colon-separated) whose names leave
// their types open, with their first bytes.
std::vector<Named> tree_files(const std::string& roots, size_t most) {
    std::vector<Named> files;
    std::stringstream list(roots);
    for (std::string root; std::getline(list, root, ':');) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end && files.size() < most; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            FileType t = look_at_file(it->path().string());
            if (t.guess_pending) files.push_back({it->path().string(), std::move(t.head)});
        }
    }
    return files;
}

// Types the files as an import thread does: batches of 16, two in flight,
// `before_batch(k)` called before batch k is begun. Answers the types.
std::vector<std::string> type_all(Sniffer& sniffer, const std::vector<Named>& files,
                                  const std::function<void(size_t)>& before_batch = {}) {
    constexpr size_t kBatch = 16;
    std::vector<SniffBatch> batches((files.size() + kBatch - 1) / kBatch);
    std::vector<std::string> types;
    for (size_t k = 0; k <= batches.size(); ++k) {
        if (k < batches.size()) {
            for (size_t i = k * kBatch; i < std::min(files.size(), (k + 1) * kBatch); ++i) {
                batches[k].files.push_back({files[i].path, files[i].head, {}});
            }
            if (before_batch) before_batch(k);
            sniffer.begin(batches[k]);
        }
        if (k == 0) continue;
        sniffer.finish(batches[k - 1]);
        for (const PendingGuess& g : batches[k - 1].files) types.push_back(g.content_type);
    }
    return types;
}

// Before a batch: while the helper starts, waits for it to be ready, as
// long as `most`, so that the batches go to it.
void wait_while_starting(Sniffer& sniffer, std::chrono::milliseconds most = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (sniffer.helper_starting() && !sniffer.ready() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
}

// GIO's answer in this process, file by file.
void expect_gio_types(const std::vector<Named>& files, const std::vector<std::string>& types) {
    ASSERT_EQ(types.size(), files.size());
    size_t wrong = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string expected = guess_content_type(files[i].path, files[i].head);
        if (types[i] != expected && ++wrong <= 10) ADD_FAILURE() << files[i].path << ": " << types[i] << ", GIO says " << expected;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(Sniffer, EveryFileOfARealTreeGetsGiosAnswerThroughTheHelper) {
    const char* env = std::getenv("METAHOST_TYPE_TREES");
    const std::vector<Named> files = tree_files(env != nullptr ? env : "/usr/share/mime:/usr/share/doc", 3000);
    if (files.empty()) GTEST_SKIP() << "no files to guess in the trees";
    for (const bool balance : {false, true}) {
        SCOPED_TRACE(balance ? "shared with the thread" : "all to the helper");
        Sniffer sniffer({.use_helper = true, .balance = balance});
        const std::vector<std::string> types = type_all(sniffer, files, [&](size_t) { wait_while_starting(sniffer); });
        expect_gio_types(files, types);
        EXPECT_EQ(sniffer.failures(), 0);
        EXPECT_GT(sniffer.sniffed_by_helper(), files.size() / 4);
        // The helper yields to the threads that feed it.
        EXPECT_EQ(::getpriority(PRIO_PROCESS, sniffer.helper_pid()),
                  std::min(::getpriority(PRIO_PROCESS, 0) + kSniffNiceness, 19));
    }
}

TEST(Sniffer, OneBatchToGuessStartsNoHelperAndTheSecondDoes) {
    const std::vector<Named> files = made_up_files(32);
    Sniffer sniffer({.use_helper = true});
    const std::vector<Named> first(files.begin(), files.begin() + 16);
    expect_gio_types(first, type_all(sniffer, first));
    EXPECT_LE(sniffer.helper_pid(), 0);
    const std::vector<Named> second(files.begin() + 16, files.end());
    expect_gio_types(second, type_all(sniffer, second));
    EXPECT_GT(sniffer.helper_pid(), 0);
}

TEST(Sniffer, AHelperKilledMidRunCostsNoFileItsType) {
    const std::vector<Named> files = made_up_files(400);
    Sniffer sniffer({.use_helper = true});
    pid_t killed = -1;
    const std::vector<std::string> types = type_all(sniffer, files, [&](size_t k) {
        wait_while_starting(sniffer);
        if (k == 8) {
            killed = sniffer.helper_pid();
            ASSERT_GT(killed, 0);
            ::kill(killed, SIGKILL);
        }
    });
    expect_gio_types(files, types);
    EXPECT_EQ(sniffer.failures(), 1);
    EXPECT_NE(sniffer.helper_pid(), killed);
    EXPECT_GT(sniffer.sniffed_by_helper(), files.size() / 2);  // the later batches went to a new one
}

// Whether the process `pid` has ended (a zombie not yet reaped, or gone)
// within `limit`: a helper's start and end take long on a loaded machine.
bool ended_within(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(stat);
        std::string line;
        if (!std::getline(in, line)) return true;
        const size_t close = line.rfind(')');
        if (close != std::string::npos && line.compare(close, 3, ") Z") == 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Sniffer, AHelperFoundEndedWhenItsAnswerIsDueCostsNoFileItsType) {
    const std::vector<Named> files = made_up_files(32);
    Sniffer sniffer({.use_helper = true, .option = kExitingAtStartSniffer});
    SniffBatch first, second;
    for (size_t i = 0; i < 16; ++i) first.files.push_back({files[i].path, files[i].head, {}});
    for (size_t i = 16; i < 32; ++i) second.files.push_back({files[i].path, files[i].head, {}});
    sniffer.begin(first);   // guessed here
    sniffer.begin(second);  // to the helper, which ends meanwhile
    ASSERT_TRUE(ended_within(sniffer.helper_pid(), 60s)) << "the helper did not end";
    sniffer.finish(first);
    sniffer.finish(second);
    std::vector<std::string> types;
    for (const SniffBatch* b : {&first, &second}) {
        for (const PendingGuess& g : b->files) types.push_back(g.content_type);
    }
    expect_gio_types(files, types);
    EXPECT_EQ(sniffer.failures(), 1);
}

TEST(Sniffer, AMisbehavingHelperCostsNoFileItsTypeAndIsNotStartedForever) {
    struct Row {
        const char* name;
        const char* option;
        bool starts = true;  // it says it is ready
    };
    const Row rows[] = {
        {"answers garbage", kGarbageSniffer},
        {"answers another request", kWrongSequenceSniffer},
        {"never answers", kSilentSniffer},
        {"exits at the first batch", kExitingSniffer},
        {"exits before it is ready", kExitingAtStartSniffer, false},
        {"never says it is ready", kNeverReadySniffer, false},
    };
    const std::vector<Named> files = made_up_files(300);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sniffer sniffer({.use_helper = true, .option = row.option, .answer_time = 200ms});
        const auto started = std::chrono::steady_clock::now();
        // A helper that never starts is waited for longer than it may take.
        expect_gio_types(files, type_all(sniffer, files, [&](size_t) {
            wait_while_starting(sniffer, row.starts ? 5000ms : 300ms);
        }));
        EXPECT_EQ(sniffer.failures(), 3);
        EXPECT_LE(sniffer.helper_pid(), 0);  // no more helpers after a few failures
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
}

}  // namespace
}  // namespace metahost
