// Files named by the user or by a manifest that are not regular files: a FIFO
// (an open waits for the other end) or a device (it may wait, or never end).
// Every command refuses them with a message and returns at once; none opens
// one in a way that can wait.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "e2e/run_metahost.h"

namespace e2e {
namespace {

// Far beyond what any of these commands takes; they used to wait for ever.
constexpr double kPromptly = 60;

class MetahostSpecialFiles : public Scratch {
protected:
    std::string fifo(const std::string& relative) const {
        const fs::path p = path(relative);
        fs::create_directories(p.parent_path());
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
        return p.string();
    }
    // A plug-in directory whose one importer's module is `module`.
    std::string plugins_with_module(const std::string& dir, const std::string& module) const {
        write(dir + "/special_module.importer.json",
              manifest_json("special_module", {{"module", module}, {"factory_id", "7A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"},
                                               {"content_types", {"application/x-metahost-special"}}}));
        return path(dir).string();
    }
};

TEST_F(MetahostSpecialFiles, AreRefusedWithAMessageAndNeverWaitedOn) {
    const std::string tree = path("tree").string();
    write("tree/one.txt", "one\n");
    const std::string db_fifo = fifo("db.fifo");
    // An index in good order whose write-ahead log is a FIFO.
    const std::string db = path("good.db").string();
    ASSERT_EQ(run({"index", "-q", "--db", db, "--in-process", tree}).status, 0);
    const std::string module_fifo = fifo("module.fifo");
    const std::string fifo_module = plugins_with_module("fifo-module", module_fifo);
    const std::string device_module = plugins_with_module("device-module", "/dev/zero");
    const std::string manifest = fifo_module + "/special_module.importer.json";
    const std::string module_message = module_fifo + ": a FIFO, not a regular file";
    const std::string db_message = db_fifo + ": a FIFO, not a regular file (an index is one); not touched";
    // Samples beside a FIFO: the FIFO is no sample.
    write("samples/one.txt", "one\n");
    fifo("samples/pipe.txt");

    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::function<void()> prepare;
        int status;
        std::string message;  // on standard error or output
    };
    const std::vector<Row> rows = {
        {"--db FIFO, search", {"search", "--db", db_fifo, "x"}, {}, 1, db_message},
        {"--db FIFO, index --check", {"index", "--check", "--db", db_fifo}, {}, 1, db_message},
        {"--db FIFO, index", {"index", "--db", db_fifo, tree}, {}, 1, db_message},
        {"--db FIFO, forget", {"forget", "--db", db_fifo, tree}, {}, 1, db_message},
        {"--db FIFO, watch", {"watch", "--db", db_fifo, tree}, {}, 1, db_message},
        {"--db a device, search", {"search", "--db", "/dev/null", "x"}, {}, 1,
         "/dev/null: a character device, not a regular file (an index is one); not touched"},
        {"the index's write-ahead log a FIFO, search",
         {"search", "--db", db, "--count"},
         [&] { fifo("good.db-wal"); },
         1,
         db + "-wal: a FIFO, not a regular file (the index's write-ahead log); not touched"},
        {"a module FIFO, list", {"list", "--plugins", fifo_module}, {}, 1, "loads: no (" + module_message + ")"},
        {"a module FIFO, check", {"check", manifest}, {}, 1,
         "fail  the factory refuses a foreign type and registers nothing: the module does not load: " + module_message},
        {"a module FIFO, check's export reading", {"check", manifest}, {}, 1,
         "fail  the module exports the importer's names: cannot open " + module_message},
        {"a module FIFO, import",
         {"import", "--plugins", fifo_module, "--importer", "special_module", tree}, {}, 1,
         "importer special_module skipped: " + module_message},
        {"a module FIFO, import --isolate",
         {"import", "--isolate", "--plugins", fifo_module, "--importer", "special_module", tree}, {}, 1,
         "importer special_module skipped: " + module_message},
        {"a module FIFO, index (its identity is hashed)",
         {"index", "--db", path("fifo-module.db").string(), "--in-process", "--plugins", fifo_module, tree}, {}, 0,
         "1 new"},
        {"a module FIFO, isolated index",
         {"index", "--db", path("fifo-module-isolated.db").string(), "--plugins", fifo_module, tree}, {}, 0, "1 new"},
        {"a module device, index",
         {"index", "--db", path("device-module.db").string(), "--in-process", "--plugins", device_module, tree}, {}, 0,
         "1 new"},
        {"a module device, list", {"list", "--plugins", device_module}, {}, 1,
         "loads: no (/dev/zero: a character device, not a regular file)"},
        {"a FIFO among the samples, check --samples",
         {"check", "--samples", path("samples").string(), "--mutate-for", "0.2", "scripted_importer", "--plugins",
          kTestPlugins},
         {}, 0, "pass  each sample imported twice in isolation, leaving nothing behind (1 sample)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.prepare) row.prepare();
        const Ran r = run_within(kPromptly, row.args);
        ASSERT_FALSE(r.hung) << "still waiting after " << kPromptly << " s\n" << r.out << r.err;
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(row.message), std::string::npos) << r.out << r.err;
    }
}

// A FIFO as -o is an ordinary place for the listing: metahost waits for its
// reader, as any writer of a FIFO does, and then writes to it as to a pipe,
// waiting while the reader is slow: more than a pipe holds, to a reader that
// only starts reading a while after it opened the FIFO.
TEST_F(MetahostSpecialFiles, AFifoAsOutputIsWrittenWholeToItsReader) {
    constexpr int kFiles = 1000;
    for (int i = 0; i < kFiles; ++i) write("many/" + std::to_string(i) + ".txt", "x\n");
    const std::string out = fifo("out.fifo");
    std::string read;
    std::thread reader([&] {
        const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<size_t>(n));
        ::close(fd);
    });
    const Ran r = run_within(kPromptly, {"import", "--json", "-q", "-o", out, path("many").string()});
    reader.join();
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(read.size(), size_t{1} << 16);
    EXPECT_EQ(std::count(read.begin(), read.end(), '\n'), kFiles) << r.err;
}

}  // namespace
}  // namespace e2e
