// The import run: results come out in walk order and complete whatever the
// thread count and however small the window between the walk and the writer,
// while files finish out of order; the totals and the progress agree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/runner.h"
#include "engine/typing_policy.h"
#include "support/temp_dir.h"

namespace metahost {
namespace {

namespace fs = std::filesystem;

// Answers by the file's number: imported, declined or error; some files
// take longer, so that threads finish out of walk order. `elsewhere`, its
// batches are imported on a thread of their own, begun and waited for
// apart, as worker processes do.
class NumberedBackend final : public ImportBackend {
public:
    NumberedBackend(size_t slots, bool elsewhere) : slots_(slots), elsewhere_(elsewhere), begun_(slots) {}
    void import(size_t slot, const std::vector<size_t>&, FileResult& result) override {
        EXPECT_LT(slot, slots_);
        const unsigned long n = std::stoul(fs::path(result.path).filename().string());
        if (n % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        result.importer = "numbered";
        result.status = n % 3 == 0 ? Status::Imported : n % 3 == 1 ? Status::Declined : Status::Error;
        if (result.status == Status::Error) result.error_name = std::string("E").append(std::to_string(n));
    }
    std::unique_ptr<PendingImports> begin_batch(size_t slot, std::vector<ImportJob>& jobs) override {
        if (!elsewhere_) return ImportBackend::begin_batch(slot, jobs);
        EXPECT_LE(begun_.at(slot)++, 1) << "a thread has at most two batches begun";
        auto pending = std::make_unique<Elsewhere>();
        pending->slot = slot;
        pending->thread = std::thread([this, slot, &jobs] {
            for (ImportJob& job : jobs) {
                import(slot, job.candidates, *job.result);
                job.done = true;
            }
        });
        return pending;
    }
    void wait_batch(std::unique_ptr<PendingImports> pending) override {
        auto* p = static_cast<Elsewhere*>(pending.get());
        if (p == nullptr) return;
        p->thread.join();
        --begun_.at(p->slot);
    }
    void finish() override {}

private:
    struct Elsewhere final : PendingImports {
        size_t slot = 0;
        std::thread thread;
    };
    size_t slots_;
    bool elsewhere_;
    std::vector<std::atomic<int>> begun_;  // by slot
};

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testsupport::make_temp_dir("metahost-run");
        ImporterManifest m;
        m.name = "numbered";
        m.content_types = {"application/x-numbered"};
        registry_.importers.push_back(m);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Files 0..count-1 spread over a few directories, and one dangling link.
    void make_files(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const fs::path p = root_ / std::string("d").append(std::to_string(i % 5)) / std::to_string(i);
            fs::create_directories(p.parent_path());
            std::ofstream(p) << i;
        }
        if (count > 0) fs::create_symlink(root_ / "missing", root_ / "d0" / "dangling");
    }

    struct Outcome {
        std::string written;
        RunTotals totals;
        size_t progress_calls = 0;
        size_t results = 0;     // on_result calls
        size_t mismatched = 0;  // of those, with another file's entry or without its mark
    };

    Outcome run(size_t jobs, size_t window, uint64_t memory_budget = 0, bool elsewhere = false) {
        RunOptions options;
        options.jobs = jobs;
        options.window = window;
        options.memory_budget = memory_budget;
        options.forced_importer = 0;
        ImporterChoice choice(registry_.importers);
        NumberedBackend backend(jobs, elsewhere);
        Outcome o;
        size_t last_done = 0;
        std::optional<size_t> last_total;
        RunCallbacks callbacks;
        // What admit sets in an entry comes back with that file's result:
        // its path's length as a mark.
        callbacks.admit = [](WalkEntry& e) {
            e.stat = EntryStat{static_cast<int64_t>(e.path.size()), 0, 0, 0, 0};
            return true;
        };
        std::atomic<size_t> results{0};
        std::atomic<size_t> mismatched{0};
        callbacks.on_result = [&](const WalkEntry& e, const FileResult& r) {
            ++results;
            if (e.path != r.path || !e.stat || e.stat->size != static_cast<int64_t>(r.path.size())) ++mismatched;
        };
        callbacks.format = [](const FileResult& r, std::string& out) {
            out += r.path + " " + status_name(r.status) + " " + r.error_name + r.detail + "\n";
        };
        callbacks.write = [&](std::string_view bytes) { o.written += bytes; };
        callbacks.progress = [&](size_t done, std::optional<size_t> total) {
            EXPECT_GE(done, last_done);
            if (last_total) {
                EXPECT_EQ(total, last_total) << "the total does not change once known";
            }
            last_done = done;
            last_total = total;
            ++o.progress_calls;
        };
        o.totals = run_imports({root_.string()}, registry_, choice, backend, options, callbacks);
        o.results = results;
        o.mismatched = mismatched;
        if (o.totals.files > 0) {
            EXPECT_EQ(last_total, o.totals.files);
            EXPECT_EQ(last_done, o.totals.files);
        }
        return o;
    }

    // What the run must write: every walked entry, in walk order.
    std::string expected() const {
        std::string out;
        for (const auto& e : walk_paths({root_.string()}, WalkOptions{})) {
            if (!e.file) {
                out += e.path + " unreadable " + e.detail + "\n";
                continue;
            }
            const unsigned long n = std::stoul(fs::path(e.path).filename().string());
            out += e.path;
            out += n % 3 == 0 ? " imported " : n % 3 == 1 ? " declined " : std::string(" error E").append(std::to_string(n));
            out += "\n";
        }
        return out;
    }

    fs::path root_;
    Registry registry_;
};

TEST_F(Runner, WalkOrderWhateverTheThreadsAndTheWindow) {
    make_files(400);
    const std::string want = expected();
    struct Case {
        size_t jobs, window;
        bool elsewhere;
    };
    const Case cases[] = {{1, 0, false}, {8, 0, false}, {8, 1, false}, {8, 7, false}, {3, 50, false},
                          {64, 16, false}, {1, 0, true}, {8, 0, true}, {8, 1, true}, {3, 50, true}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << "jobs " << c.jobs << ", window " << c.window
                                        << (c.elsewhere ? ", imported elsewhere" : ""));
        const Outcome o = run(c.jobs, c.window, 0, c.elsewhere);
        EXPECT_EQ(o.written, want);
        EXPECT_EQ(o.totals.files, 401u);
        EXPECT_EQ(o.totals.counts[static_cast<size_t>(Status::Unreadable)], 1u);
        EXPECT_EQ(o.totals.counts[static_cast<size_t>(Status::Imported)], 134u);
        EXPECT_GT(o.progress_calls, 0u);
        EXPECT_EQ(o.results, 401u) << "every file reaches on_result";
        EXPECT_EQ(o.mismatched, 0u) << "each with its own entry";
    }
}

TEST_F(Runner, FilesLargerThanTheMemoryBudgetStillRunOneAtATime) {
    make_files(60);
    for (const bool elsewhere : {false, true}) {
        const Outcome o = run(8, 0, 1, elsewhere);  // every file costs more than the whole budget
        EXPECT_EQ(o.written, expected());
        EXPECT_EQ(o.totals.files, 61u);
    }
}

TEST_F(Runner, MoreThreadsThanFilesAndNoFiles) {
    EXPECT_EQ(run(16, 0).totals.files, 0u) << "an empty directory";
    make_files(3);
    const Outcome o = run(16, 2);
    EXPECT_EQ(o.written, expected());
    EXPECT_EQ(o.totals.files, 4u);
}

// One file named alone is imported on the calling thread: a run of one file
// starts no thread. A directory of one file still goes through the pool.
TEST_F(Runner, OneFileNamedAloneStartsNoThread) {
    make_files(1);
    class ThreadRecorder final : public ImportBackend {
    public:
        void import(size_t, const std::vector<size_t>&, FileResult& result) override {
            thread = std::this_thread::get_id();
            result.status = Status::Imported;
        }
        void finish() override {}
        std::thread::id thread;
    };
    RunOptions options;
    options.jobs = 8;
    options.forced_importer = 0;
    ImporterChoice choice(registry_.importers);
    struct Row {
        const char* name;
        std::string root;
        bool on_caller;
    };
    const Row rows[] = {{"a file", (root_ / "d0" / "0").string(), true}, {"a directory", (root_ / "d0").string(), false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ThreadRecorder backend;
        std::string written;
        RunCallbacks callbacks;
        callbacks.format = [](const FileResult& r, std::string& out) { out += r.path + "\n"; };
        callbacks.write = [&](std::string_view bytes) { written += bytes; };
        const RunTotals totals = run_imports({row.root}, registry_, choice, backend, options, callbacks);
        EXPECT_EQ(totals.files, row.on_caller ? 1u : 2u);  // the directory also holds a dangling link
        EXPECT_EQ(backend.thread == std::this_thread::get_id(), row.on_caller);
        EXPECT_NE(written.find(row.on_caller ? row.root : row.root + "/0"), std::string::npos) << written;
    }
}

// The host opens a file for its type only when its name leaves the type
// open; a file declined by its importer is looked at again, so one that was
// made unreadable or swapped for a FIFO since the walk is not a mere decline.
TEST_F(Runner, ADeclinedFileThatCannotBeOpenedNowIsUnreadable) {
    make_files(1);
    const std::string regular = (root_ / "d0" / "0").string();
    const std::string fifo = (root_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        const char* name;
        std::string path;
        Status before;
        Status after;
        const char* detail;
    };
    const Row rows[] = {
        {"declined, still readable", regular, Status::Declined, Status::Declined, ""},
        {"declined, now a FIFO", fifo, Status::Declined, Status::Unreadable, "not a regular file"},
        {"declined, now gone", (root_ / "gone").string(), Status::Declined, Status::Unreadable,
         "No such file or directory"},
        {"imported, now gone", (root_ / "gone").string(), Status::Imported, Status::Imported, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileResult r;
        r.path = row.path;
        r.status = row.before;
        confirm_declined(r);
        EXPECT_EQ(r.status, row.after);
        EXPECT_EQ(r.detail, row.detail);
    }
}

}  // namespace
}  // namespace metahost
