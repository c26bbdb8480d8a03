// The main road through the built program: outcomes, attributes, output
// forms, the order of results under -j, and the exit statuses.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>

#include "e2e/run_metahost.h"

namespace e2e {
namespace {

using nlohmann::json;

// Runs the built metahost on the samples folder and on scratch files whose text orders a test
// importer about, then compares exit status, results and standard error with what is expected. A
// test writes its files, builds the arguments, runs the program to its end and reads the results
// through lines() or line_for(). Where the order of keys or the exact form matters, it searches
// the raw text, since a parsed object sorts its keys. gio_guess() asks GIO inside the test
// process, which gives a second opinion on the types metahost reports.
class MetahostOutcomes : public Scratch {};

TEST_F(MetahostOutcomes, SamplesShowEveryEverydayOutcome) {
    const Ran r = run({"import", "--json", kSamples});
    EXPECT_EQ(r.status, 1) << "one sample is cut short on purpose: an error makes the run fail\n" << r.err;
    struct Expected {
        const char* file;
        const char* type;
        // Held as json, not as a string, so that nullptr can stand for the JSON null of a file
        // that has no importer.
        json importer;
        const char* status;
        json attributes;
    };
    // Attributes are compared as whole objects, so an extra attribute fails as well as a missing
    // one. The Brelk numbers are strings while the pixel sizes are numbers, and the comparison
    // tells the two apart.
    const Expected expected[] = {
        {"notes/parser-crash.dbgnotes", "text/x-debug-session-notes", "session_extractor", "imported",
         {{"com_zorvo_dbgSessionName", "parser crash on empty input"},
          {"com_zorvo_dbgBrelkNumber", "1042"},
          {"keywords", {"parser, crash"}}}},
        {"notes/session-7", "text/x-debug-session-notes", "session_extractor", "imported",
         {{"com_zorvo_dbgSessionName", "slow start-up"}, {"com_zorvo_dbgBrelkNumber", "7"}}},
        {"notes/todo.txt", "text/plain", nullptr, "unsupported", json::object()},
        {"pictures/cut-short.iff", "image/x-ilbm", "ilbm_extractor", "error", json::object()},
        {"pictures/icon.lbm", "image/x-ilbm", "ilbm_extractor", "imported", {{"pixel_width", 16}, {"pixel_height", 16}}},
        {"pictures/no-body.iff", "image/x-ilbm", "ilbm_extractor", "declined", json::object()},
        {"pictures/stripes.iff", "image/x-ilbm", "ilbm_extractor", "imported", {{"pixel_width", 64}, {"pixel_height", 48}}},
    };
    // The loop below looks up the expected files alone, so a sample added to the folder without a
    // row here is noticed by this count.
    EXPECT_EQ(r.lines().size(), std::size(expected)) << "the samples folder holds samples only";
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        const json line = r.line_for(e.file);
        EXPECT_EQ(line["content_type"], e.type);
        EXPECT_EQ(line["importer"], e.importer);
        EXPECT_EQ(line["status"], e.status);
        EXPECT_EQ(line["attributes"], e.attributes);
    }
    // The reason the importer gave must arrive whole in the line, not just the status "error".
    const json error = r.line_for("pictures/cut-short.iff")["error"];
    EXPECT_EQ(error, json({{"name", "BadIFFFileException"}, {"reason", "Can't read IFF file"}}));
    EXPECT_TRUE(r.line_for("pictures/stripes.iff")["error"].is_null());
    // The notes importer's dumps went to standard error, and so did the summary.
    EXPECT_NE(r.err.find("\"com_zorvo_dbgSessionName\" = \"slow start-up\";"), std::string::npos);
    // The counts follow from the table: four rows imported, one declined, one error and one
    // unsupported make 7 files.
    EXPECT_NE(r.err.find("metahost: 7 files: 4 imported, 1 declined, 1 error, 1 unsupported in "), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress line when standard error is not a terminal";
}

TEST_F(MetahostOutcomes, TextListingShowsPathTypeImporterOutcomeAndAttributes) {
    const Ran r = run({"import", kSamples + "/pictures/cut-short.iff", kSamples + "/pictures/stripes.iff"});
    // Without --json the listing is text. The whole output is compared, so the order of the
    // fields, the indentation and the absence of attribute lines for the failed file are all fixed
    // here.
    EXPECT_EQ(r.out, kSamples + "/pictures/cut-short.iff\n"
                     "  content type: image/x-ilbm\n"
                     "  importer: ilbm_extractor\n"
                     "  status: error (BadIFFFileException: Can't read IFF file)\n" +
                     kSamples + "/pictures/stripes.iff\n"
                     "  content type: image/x-ilbm\n"
                     "  importer: ilbm_extractor\n"
                     "  status: imported\n"
                     "  pixel_width: 64\n"
                     "  pixel_height: 48\n");
}

// The scripted importer serves text/plain; its files say what it must do.
TEST_F(MetahostOutcomes, RaisedErrorCostsOneFileAndPlugInPrintsStayOffTheJsonStream) {
    // The letters at the front of the names set the walk order, which lets the checks below
    // address the lines by index.
    write("a-declines.txt", "decline\n");
    write("b-raises.txt", "raise\n");
    write("c-prints.txt", "print\n");
    write("d-imports.txt", "hello\n");
    const Ran r = run({"import", "--json", "-j", "1", "--plugins", kTestPlugins, dir_.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = r.lines();  // every line of standard output is JSON
    // ASSERT, because the indexing that follows would read past the end if a line were missing.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0]["status"], "declined");
    EXPECT_EQ(lines[1]["status"], "error");
    // A braced list of pairs that start with a string becomes a JSON object, so this compares both
    // keys and allows no third.
    EXPECT_EQ(lines[1]["error"], json({{"name", "ScriptedError"}, {"reason", "the file asked for an error"}}));
    EXPECT_EQ(lines[2]["status"], "imported");
    EXPECT_EQ(lines[3]["status"], "imported");
    EXPECT_EQ(lines[3]["importer"], "scripted_importer");
    // "hello\n" is 6 bytes, hence the size, while first_line comes without its newline. The list
    // mixes a string and a number to check that element types survive.
    EXPECT_EQ(lines[3]["attributes"], json({{"content_type_seen", "text/plain"},
                                            {"first_line", "hello"},
                                            {"size", 6},
                                            {"list", {"one", 2}},
                                            {"test_importer", "scripted_importer"}}));
    // One file asks for a print, so the text must turn up once on standard error.
    EXPECT_EQ(r.count_in_err("printed by scripted_importer on standard output"), 1u) << r.err;
}

TEST_F(MetahostOutcomes, MisbehavingImporterCostsOneFileInProcessAndIsolated) {
    // Large enough for the host to map it: it shrinks while the importer reads
    // it. Sanitizer builds read every file into a buffer of its own instead,
    // so there the shrink comes after the read and changes nothing.
    const std::string shrinking = "shrink\n" + std::string(size_t{9} << 20, '#');
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The importer works on a copy that was read before the shrink, so g.txt is expected to be
    // imported.
    const bool mapped = false;
#else
    // The mapped file loses its end while the importer reads it, so g.txt is expected to be
    // unreadable.
    const bool mapped = true;
#endif
    struct Row {
        const char* file;
        const char* orders;
        const char* status;
        json error;
        // Null means that the row makes no claim about the detail, and the loop then skips that
        // check.
        const char* detail = nullptr;
    };
    // Rows are looked up by file name, so their order does not matter. The row for g.txt points
    // into shrinking, which must therefore live as long as the table.
    const Row rows[] = {
        {"a.txt", "throw-std\n", "error", {{"name", "std::runtime_error"}, {"reason", "the file asked for a standard exception"}}},
        {"b.txt", "throw-int\n", "error", {{"name", "int"}, {"reason", "an exception of type int was thrown"}}},
        {"c.txt", "leave-scope\n", "error",
         {{"name", "ReleaseScopeLeftOpen"}, {"reason", "the importer returned with 1 release scope of its own still open"}}},
        {"d.txt", "raise-in-scope\n", "error",
         {{"name", "ReleaseScopeLeftOpen"},
          {"reason", "the importer raised ScriptedError (raised inside an open scope) with 1 release scope of its own "
                     "still open"}}},
        {"e.txt", "vanish\n", "unreadable", nullptr,
         "No such file or directory"},
        {"g.txt", shrinking.c_str(), mapped ? "unreadable" : "imported", nullptr,
         mapped ? "the file shrank while it was read" : nullptr},
        {"f.txt", "hello\n", "imported", nullptr},
    };
    for (const char* mode : {"", "--isolate"}) {
        SCOPED_TRACE(mode);
        // Written afresh for each mode, because the importer deletes e.txt and cuts g.txt during
        // the first pass.
        for (const auto& row : rows) write(row.file, row.orders);
        std::vector<std::string> args = {"import", "--json", "-j", "2", "--plugins", kTestPlugins, dir_.string()};
        // The file that vanishes is removed by the importer itself, which a sandboxed worker may not do.
        if (*mode != '\0') args.insert(args.end(), {mode, "--sandbox", "off"});
        const Ran r = run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.file);
            const json line = r.line_for(row.file);
            EXPECT_EQ(line["status"], row.status) << line;
            EXPECT_EQ(line["error"], row.error);
            if (row.detail != nullptr) {
                EXPECT_EQ(line["detail"], row.detail);
            }
            // The std::string makes this a comparison of text and not of two pointers. A file that
            // was not imported must show an empty object, so no half-made attributes get out.
            if (row.status != std::string("imported")) {
                EXPECT_EQ(line["attributes"], json::object());
            }
        }
        // a to d are the 4 errors, e is unreadable and f is imported. g is the seventh: unreadable
        // when mapped, otherwise imported, which moves one file from one count to the other.
        const std::string summary = mapped ? "metahost: 7 files: 1 imported, 4 error, 2 unreadable in "
                                           : "metahost: 7 files: 2 imported, 4 error, 1 unreadable in ";
        EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
    }
}

TEST_F(MetahostOutcomes, PlugInMessagesAndDumpsKeepTheirOrderOnStandardError) {
    // The notes importer prints a message for a name it cannot convert and
    // writes a dump for a file it read; both must reach standard error whole
    // and in the order the files were imported.
    // The dumps wait in the plug-ins' stream with what they print, so a dump
    // made before a message still comes before it.
    write("a.dbgnotes", "session: first\n");
    // The byte 0xff makes the name invalid UTF-8, which is what the importer fails to convert. The
    // first letters keep this file between the other two in the walk.
    write("b\xff.dbgnotes", "session: not read\n");
    write("c.dbgnotes", "session: second\n");
    const Ran r = run({"import", "--json", "-j", "1", dir_.string()});
    // Searching for the whole block, braces and newlines included, fails if anything was printed
    // into the middle of a dump.
    const size_t first = r.err.find("{\n  \"com_zorvo_dbgSessionName\" = \"first\";\n}\n");
    const size_t message = r.err.find("failed to convert path or uti to a c-string.\n");
    const size_t dump = r.err.find("{\n  \"com_zorvo_dbgSessionName\" = \"second\";\n}\n");
    // These must hold before the order is compared: npos is the largest size_t, so a missing
    // message would otherwise count as coming after the first dump.
    ASSERT_NE(first, std::string::npos) << r.err;
    ASSERT_NE(message, std::string::npos) << r.err;
    ASSERT_NE(dump, std::string::npos) << r.err;
    EXPECT_LT(first, message) << r.err;
    EXPECT_LT(message, dump) << r.err;
    EXPECT_LT(dump, r.err.find("metahost: 3 files")) << r.err;
}

TEST_F(MetahostOutcomes, QuietAndOutputFile) {
    write("a.txt", "print\n");
    const fs::path results = path("results.jsonl");
    // One file makes the importer print and the other makes a dump, so both kinds of plug-in
    // output are covered with --quiet.
    const std::vector<std::string> files = {path("a.txt").string(), kSamples + "/notes/session-7"};
    std::vector<std::string> args = {"import", "--json", "--quiet", "--output", results.string(), "--plugins",
                                     kTestPlugins};
    args.insert(args.end(), files.begin(), files.end());
    const Ran quiet = run(args);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err.find("metahost:"), std::string::npos) << "quiet: no summary\n" << quiet.err;
    EXPECT_NE(quiet.err.find("printed by scripted_importer"), std::string::npos) << "plug-ins still shown";
    EXPECT_NE(quiet.err.find("\"com_zorvo_dbgBrelkNumber\" = \"7\""), std::string::npos) << quiet.err;
    const std::string written = slurp(results);
    // The raw text is searched because it shows the order in which the keys were written: status,
    // error, attributes.
    EXPECT_NE(written.find("\"status\":\"imported\",\"error\":null,\"attributes\":{\"content_type_seen\""),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("\"com_zorvo_dbgBrelkNumber\":\"7\""), std::string::npos) << written;
    // The option is added behind the file names, so this also relies on options being accepted
    // after paths.
    args.push_back("--plugin-output=discard");
    EXPECT_EQ(run(args).err, "") << "quiet and discarded: nothing at all";
}

// What plug-ins print, and the dumps, by command and --plugin-output: shown
// by default only for import, the one-shot run; a file is appended to.
TEST_F(MetahostOutcomes, PlugInOutputGoesWhereItWasAsked) {
    write("a.txt", "print\n");
    write("b.dbgnotes", "session: dumped\n");
    // Kept in base_ and not in the walked folder, so the log does not become an input of the runs
    // below.
    const fs::path log = base_ / "plugins.log";
    const std::string printed = "printed by scripted_importer on standard output\n";
    const std::string dumped = "\"com_zorvo_dbgSessionName\" = \"dumped\";";
    struct Row {
        std::string command;
        std::vector<std::string> options;
        bool shown;   // on standard error
        bool logged;  // in the file
    };
    // Each destination is tried in metahost's own process and with workers, since the output takes
    // a different way to it. The option is given both with "=" and as a separate argument.
    const Row rows[] = {
        {"import", {}, true, false},
        {"import", {"--plugin-output", "discard"}, false, false},
        {"import", {"--plugin-output=" + log.string()}, false, true},
        {"import", {"--isolate", "--plugin-output", log.string()}, false, true},
        {"index", {}, false, false},
        {"index", {"--in-process"}, false, false},
        {"index", {"--plugin-output", "show"}, true, false},
        {"index", {"--in-process", "--plugin-output", "show"}, true, false},
        {"index", {"--plugin-output", log.string()}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command + " " + ::testing::PrintToString(row.options));
        // Opening the stream this way empties the log, so each row starts from the same five bytes
        // and cannot pass on text left by the row before.
        std::ofstream(log) << "kept\n";
        // Starting without an index means that both files have to be imported again, which is what
        // makes the plug-ins print.
        fs::remove(base_ / "index.db");
        std::vector<std::string> args = {row.command, "-j", "1", "--plugins", kTestPlugins};
        if (row.command == "index") args.insert(args.end(), {"--db", (base_ / "index.db").string()});
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(dir_.string());
        const Ran r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Comparing two booleans checks both directions: output must be there when the row says so
        // and must be absent when it does not.
        EXPECT_EQ(r.err.find(printed) != std::string::npos, row.shown) << r.err;
        EXPECT_EQ(r.err.find(dumped) != std::string::npos, row.shown) << r.err;
        EXPECT_NE(r.err.find("metahost: 2 files"), std::string::npos) << "the summary stays\n" << r.err;
        const std::string logged = slurp(log);
        // "kept\n" is 5 characters. If the log had been opened for overwriting, this beginning
        // would be gone.
        EXPECT_EQ(logged.substr(0, 5), "kept\n") << "appended to";
        EXPECT_EQ(logged.find(printed) != std::string::npos, row.logged) << logged;
        EXPECT_EQ(logged.find(dumped) != std::string::npos, row.logged) << logged;
    }
    // The same file is given as log and as input. Appending to it would change what is imported,
    // so the run must be refused.
    const Ran input = run({"import", "--plugin-output", path("a.txt").string(), path("a.txt").string()});
    EXPECT_EQ(input.status, 2);
    EXPECT_EQ(input.err, "metahost: --plugin-output: the output file " + path("a.txt").string() + " is also an input\n");
    // The file still has its old content, so the refusal came before anything was written to it.
    EXPECT_EQ(slurp(path("a.txt")), "print\n");
    // A log that cannot be opened counts as bad usage: status 2 and the system's reason in the
    // message.
    const Ran nowhere = run({"index", "--plugin-output", "/nonexistent/log", path("a.txt").string()});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_EQ(nowhere.err, "metahost: --plugin-output: cannot write /nonexistent/log: No such file or directory\n");
}

TEST_F(MetahostOutcomes, OrderIsTheWalkOrderWhateverTheThreadCount) {
    // Later files finish first, so completion order is the reverse of walk order.
    std::vector<std::string> expected;
    // Three folders of 12 files and the one added below make 37 paths, more than the eight threads
    // can take at once.
    for (int d = 0; d < 3; ++d) {
        for (int f = 0; f < 12; ++f) {
            std::string name = "d" + std::to_string(d);
            name += "/f";
            name += static_cast<char>('a' + f);
            name += ".txt";
            // The first file of a folder sleeps (12 - 0) * 3 = 36 ms and the last (12 - 11) * 3 =
            // 3 ms.
            write(name, "sleep-ms " + std::to_string((12 - f) * 3) + "\n");
            expected.push_back(path(name).string());
        }
    }
    write("B-upper.txt", "x\n");  // bytewise order: upper case before lower case
    // 'B' is 0x42 and 'd' is 0x64, so this file goes before the folders d0 to d2.
    expected.insert(expected.begin(), path("B-upper.txt").string());
    const std::vector<std::string> args = {"import", "--json", "--plugins", kTestPlugins, dir_.string()};
    auto with_jobs = [&](const char* jobs) {
        auto a = args;
        // Inserted at position 1, directly behind the command name.
        a.insert(a.begin() + 1, {"-j", jobs});
        return a;
    };
    const Ran serial = run(with_jobs("1"));
    const Ran parallel = run(with_jobs("8"));
    // The whole output is compared, not just the paths, so attributes must not depend on the
    // number of threads either.
    EXPECT_EQ(serial.out, parallel.out);
    std::vector<std::string> paths;
    for (const auto& l : parallel.lines()) paths.push_back(l["path"]);
    // Needed besides the comparison above, which would also pass if both runs shared the same
    // wrong order.
    EXPECT_EQ(paths, expected);
}

// GIO's answer in this process from a file's name and first 4 KiB, with
// the MIME data metahost adds (its notes type) found first, as metahost has
// it. GIO reads where its data is once; the tests' environment stays as it was.
std::string gio_guess(const std::string& path) {
    // A static local is initialised once, on the first call, so later calls skip the change of
    // environment and use the data GIO already has.
    static const bool loaded = [] {
        const char* current = std::getenv("XDG_DATA_DIRS");
        // Copied, because the setenv below may invalidate the pointer from getenv. If the variable
        // is empty or unset, the usual default folders have to be spelled out, since GIO stops
        // falling back to them once the variable has a value.
        const std::string before = current != nullptr ? current : "";
        // For a program at /x/bin/metahost this gives /x/share.
        const std::string share = (fs::path(METAHOST_EXE).parent_path().parent_path() / "share").string();
        ::setenv("XDG_DATA_DIRS", (share + ":" + (before.empty() ? "/usr/local/share:/usr/share" : before)).c_str(), 1);
        // The answer does not matter. The call makes GIO load its data while the changed variable
        // is in place, so it has to come before the variable is restored.
        g_free(g_content_type_guess("loading", nullptr, 0, nullptr));
        // setenv returns 0 on success, which becomes the value of loaded. A variable that was not
        // set before is removed again instead of being left empty.
        if (current != nullptr) return ::setenv("XDG_DATA_DIRS", before.c_str(), 1) == 0;
        return ::unsetenv("XDG_DATA_DIRS") == 0;
    }();
    EXPECT_TRUE(loaded);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(4096);
    // A file shorter than 4096 bytes sets the stream's fail bit, which is harmless here: gcount()
    // below gives the number of bytes really read, 0 for an empty file.
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(head.data()),
                                       static_cast<size_t>(in.gcount()), nullptr);
    // GIO hands over ownership of the string, so it is copied before g_free releases it.
    std::string out = type;
    g_free(type);
    return out;
}

TEST_F(MetahostOutcomes, TypesFromFirstBytesAreGiosWithAndWithoutSniffingHelpers) {
    // The threads' helpers type a real tree's files whose names leave their
    // types open, the samples among them: every line is the same on one
    // thread, on several and isolated, each type is GIO's here, and a sample
    // named alone (typed by metahost itself) gets the same line.
    const char* env = std::getenv("METAHOST_TYPE_TREES");
    // The variable may hold several folders separated by colons, and the first is used: "/a:/b"
    // gives "/a". Without a colon, find returns npos and substr keeps the whole text.
    const std::string tree = env != nullptr ? std::string(env).substr(0, std::string(env).find(':')) : "/usr/share/doc";
    auto args = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = {"import", "--json"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.insert(a.end(), {kSamples, tree});
        return a;
    };
    const Ran one = run(args({"-j", "1"}));
    // The one-thread run is the reference. Comparing complete outputs also catches a line that
    // moved or an attribute that changed.
    EXPECT_EQ(run(args({"-j", "4"})).out, one.out);
    EXPECT_EQ(run(args({"-j", "4", "--isolate"})).out, one.out);
    size_t wrong = 0;
    for (const auto& line : one.lines()) {
        const std::string path = line["path"];
        // The order of the conditions matters: wrong goes up only after the types were found to
        // differ. Ten differences are printed in full at most, while the count goes on for the
        // check after the loop. Unreadable files are left out.
        if (line["status"] != "unreadable" && line["content_type"] != gio_guess(path) && ++wrong <= 10) {
            ADD_FAILURE() << line.dump();
        }
    }
    EXPECT_EQ(wrong, 0u);
    for (const auto& e : fs::recursive_directory_iterator(kSamples)) {
        if (!e.is_regular_file()) continue;
        SCOPED_TRACE(e.path().string());
        // at(0) throws if there is no line at all, so an empty result cannot pass unnoticed.
        const json alone = run({"import", "--json", e.path().string()}).lines().at(0);
        // The whole line must match, including size, modification time and attributes.
        EXPECT_EQ(alone, one.line_for(e.path().string()));
    }
}

TEST_F(MetahostOutcomes, ImporterChosenByExactTypeThenByParent) {
    write("a.dbgnotes", "session: exact beats parent\n");
    write("b.c", "int main(void) { return 0; }\n");
    // The length is given because the text starts with a zero byte: without it the string would
    // end there and the file would be empty.
    write("c.bin", std::string("\x00\x01\x02\x03", 4));
    const Ran r = run({"import", "--json", "--plugins", kTestPlugins, dir_.string()});
    // c.bin finds no importer, yet the run ends with 0, so "unsupported" does not count as a
    // failure.
    EXPECT_EQ(r.status, 0) << r.err;
    // scripted_importer (text/plain) comes first in the search path, but the
    // notes importer names the notes type itself.
    EXPECT_EQ(r.line_for("a.dbgnotes")["importer"], "session_extractor");
    // In the shared MIME data text/x-csrc is a kind of text/plain, so an importer that names the
    // parent type serves this file too.
    EXPECT_EQ(r.line_for("b.c")["content_type"], "text/x-csrc");
    EXPECT_EQ(r.line_for("b.c")["importer"], "scripted_importer");
    EXPECT_EQ(r.line_for("c.bin")["status"], "unsupported");
}

// Each line has the size and modification time of what was imported, from
// a file typed by its name, one opened for its first bytes and one whose
// type was given alike; a path that is not there has neither.
TEST_F(MetahostOutcomes, JsonLinesCarryEachFilesSizeAndMtime) {
    // Four characters and no newline, which gives the size 4 expected below.
    write("named.txt", "four");
    write("sniffed", std::string(5000, 'x'));
    for (const char* name : {"named.txt", "sniffed"}) {
        // UTIME_OMIT leaves the access time alone. 1,000,000 s are 11 days (950,400 s) and 49,600
        // s, that is 13:46:40 on 12 January 1970. The 5 ns check that all nine decimals are
        // written and padded with zeros.
        const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
    }
    const std::string mtime = "\"mtime\":\"1970-01-12T13:46:40.000000005Z\"";
    // The three sets of options lead to a file's type and contents by different ways, and the size
    // and time must be the same in all of them.
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{}, {"--type", "text/plain"}, {"--isolate"}}) {
        std::vector<std::string> args = {"import", "--json", "-j", "2", path("named.txt"), path("sniffed"),
                                         path("missing")};
        args.insert(args.end(), extra.begin(), extra.end());
        const Ran r = run(args);
        SCOPED_TRACE(r.out);
        // Searched in the raw text to fix the order path, size, mtime, content_type.
        EXPECT_NE(r.out.find("{\"path\":\"" + path("named.txt").string() + "\",\"size\":4," + mtime + ",\"content_type\""),
                  std::string::npos);
        EXPECT_NE(r.out.find("\"path\":\"" + path("sniffed").string() + "\",\"size\":5000," + mtime), std::string::npos);
        // The keys must be absent, not null or 0, for a file that was never written.
        EXPECT_FALSE(r.line_for("missing").contains("size"));
        EXPECT_FALSE(r.line_for("missing").contains("mtime"));
    }
}

// A file an importer takes from the host has the size and time it had when
// it was read, not those it has after the import (the importer cuts it to
// its first line; a worker's sandbox would not let it).
TEST_F(MetahostOutcomes, JsonLinesCarryTheStatOfTheFileAsTheImporterRead) {
    // "shrink\n" is 7 bytes, so the file has 7 + 100 = 107 before the import and 7 after it.
    const std::string text = "shrink\n" + std::string(100, '#');
    write("cut.txt", text);
    // A fixed time in the past is easy to tell from the one the file gets when the importer cuts
    // it.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("cut.txt").c_str(), times, 0), 0);
    // Run without --isolate, so that the importer is able to cut the file.
    const Ran r = run({"import", "--json", "--plugins", kTestPlugins, path("cut.txt")});
    ASSERT_EQ(r.line_for("cut.txt")["status"], "imported") << r.out << r.err;
    // 107 and the old time must appear together: a stat taken after the import would give 7 and
    // the present time.
    EXPECT_NE(r.out.find("\"size\":" + std::to_string(text.size()) + ",\"mtime\":\"1970-01-12T13:46:40.000000005Z\""),
              std::string::npos)
        << r.out;
    // Shows that the file really changed. Without it the check above would say nothing about when
    // the stat was taken.
    EXPECT_EQ(std::filesystem::file_size(path("cut.txt")), 7u) << "the importer cut it";
}

TEST_F(MetahostOutcomes, ForcedTypeAndForcedImporter) {
    // The name says picture and the content is plain text, so the importer that gets the file
    // shows whether the given option was obeyed.
    write("picture.iff", "hello\n");
    const Ran typed = run({"import", "--json", "--type", "text/x-csrc", "--plugins", kTestPlugins, path("picture.iff")});
    EXPECT_EQ(typed.line_for("picture.iff")["importer"], "scripted_importer");
    // The importer must see the type as it was given, not the parent type text/plain through which
    // it was chosen.
    EXPECT_EQ(typed.line_for("picture.iff")["attributes"]["content_type_seen"], "text/x-csrc");

    // The second file is a real picture that would normally go to ilbm_extractor, so it shows that
    // the forced importer wins over the file's own type.
    const Ran forced = run({"import", "--json", "--importer", "scripted_importer", "--plugins", kTestPlugins,
                            path("picture.iff"), kSamples + "/pictures/stripes.iff"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    for (const auto& l : forced.lines()) {
        EXPECT_EQ(l["importer"], "scripted_importer");
        EXPECT_EQ(l["content_type"], "text/plain") << "the importer's first type when none is given";
    }
}

TEST_F(MetahostOutcomes, BadUsageSaysWhatIsWrongAndExitsWithTwo) {
    write("a.txt", "hello\n");
    const std::string file = path("a.txt").string();
    struct Row {
        std::vector<std::string> args;
        // It is compared with just as much of standard error as it is long, so a row may leave out
        // the rest of a message.
        std::string message;  // how standard error begins
    };
    // The rows go from no command at all, through unknown names and bad values, to paths that
    // cannot be used. Each has to end with status 2 and an empty standard output.
    const Row rows[] = {
        {{}, "metahost: a command is needed: list, check, import, index, search, info, status, forget, watch\n"},
        {{"--bogus"}, "metahost: unknown option --bogus"},
        {{"frobnicate"},
         "metahost: unknown command frobnicate (commands: list, check, import, index, search, info, status, forget, watch)\n"},
        {{"import"}, "metahost: import needs at least one file or directory"},
        {{"import", "--no-such-option", file}, "metahost: unknown option --no-such-option for import"},
        {{"list", "extra"}, "metahost: list takes no argument extra"},
        {{"import", "-j", "abc", file}, "metahost: --jobs: abc is not a number of threads from 1 to 4096"},
        {{"import", "-j", "0", file}, "metahost: --jobs: 0 is not a number of threads from 1 to 4096"},
        {{"import", file, "-j"}, "metahost: --jobs needs a value"},
        {{"import", "--timeout", "-1", file}, "metahost: --timeout: -1 is negative: give the seconds, or 0 for no deadline"},
        {{"import", "--timeout", "nan", file}, "metahost: --timeout: nan is not a number of seconds"},
        {{"import", "--importer", "no_such_importer", file},
         "metahost: no registered importer is named no_such_importer (see: metahost list)"},
        {{"import", "-o", "/nonexistent/x", file}, "metahost: cannot write /nonexistent/x: No such file or directory"},
        {{"import", "-o", file, file}, "metahost: the output file " + file + " is also an input"},
        {{"import", "--plugins", "", file}, "metahost: --plugins: an empty name is not a directory"},
        {{"help", "frobnicate"}, "metahost: help: no command frobnicate (commands: "},
        {{"search", "--limit", "0"}, "metahost: --limit: 0 is not a number of files from 1 up\n"},
        {{"index"}, "metahost: index needs at least one PATH (or --check), or roots in its configuration file\nRun 'metahost help index' for its options.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const Ran r = run(row.args);
        EXPECT_EQ(r.status, 2) << r.err;
        // substr shortens without throwing when standard error is shorter than the message, and
        // the comparison then fails and prints both.
        EXPECT_EQ(r.err.substr(0, row.message.size()), row.message);
        EXPECT_EQ(r.out, "") << "nothing imported";
    }
    EXPECT_EQ(slurp(file), "hello\n") << "an output that is an input is refused before it is emptied";
    // Help in general and for one command, each asked for as a command and as an option. Help that
    // was asked for is a success and goes to standard output, unlike the usage errors above.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"help"}, {"--help"}, {"help", "import"}, {"import", "--help"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Ran help = run(args);
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("Usage: "), std::string::npos) << help.out;
    }
    EXPECT_NE(run({"help", "import"}).out.find("What plug-ins print on standard output goes to standard error"),
              std::string::npos);
    // The parser of one command is made alone; help without one lists them all.
    const std::string overview = run({"--help"}).out;
    for (const char* command : {"list", "check", "import", "index", "search", "forget", "watch"}) {
        // The spaces around the name keep it from matching inside a longer word of the help text.
        EXPECT_NE(overview.find(std::string("  ") + command + " "), std::string::npos) << command << "\n" << overview;
    }
}

TEST_F(MetahostOutcomes, HugeTimeoutIsClampedAndMissingPathEntriesAreSkipped) {
    write("a.txt", "hello\n");
    // The first of the two entries does not exist. It must be passed over without hiding the
    // second, which has the importer.
    const std::map<std::string, std::string> env = {{"METAHOST_PLUGIN_PATH", path("missing").string() + ":" + kTestPlugins}};
    // 1e300 seconds is a valid number but far too large for a clock. If it overflowed into a
    // deadline already past, the file would end as "timeout" and not "imported".
    const Ran r = run({"import", "--json", "--timeout", "1e300", path("a.txt").string()}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.line_for("a.txt")["status"], "imported");
}

TEST_F(MetahostOutcomes, WriteFailuresAreReportedWithTheirReason) {
    write("a.txt", "hello\n");
    // /dev/full can be opened, but writes to it fail with ENOSPC. Once it is put in place of
    // standard output, the program meets the error when its buffered text is written out.
    const auto full = [] { ::dup2(::open("/dev/full", O_WRONLY), 1); };
    const Ran listed = run({"list"}, {}, full);
    // The status is 1, not 2: the command line was right and the work itself failed.
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err, "metahost: writing the listing failed: No space left on device\n");
    // With -q there is no summary, so standard error can be compared as a whole.
    const Ran imported = run({"import", "-q", "--plugins", kTestPlugins, path("a.txt").string()}, {}, full);
    EXPECT_EQ(imported.status, 1);
    EXPECT_EQ(imported.err, "metahost: writing the results failed: No space left on device\n");
    const Ran checked = run({"check", "--plugins", kTestPlugins, "scripted_importer"}, {}, full);
    EXPECT_EQ(checked.status, 1);
    // Searched for instead of compared, so other text on standard error does not matter here.
    EXPECT_NE(checked.err.find("metahost: writing the checks failed: No space left on device\n"), std::string::npos)
        << checked.err;
}

TEST_F(MetahostOutcomes, OutputGoesExactlyWhereItWasAsked) {
    write("in/a.txt", "print\n");
    // The file exists before the run, so the walk would come across it if the output were not left
    // out.
    write("in/results.jsonl", "stale results\n");
    const fs::path results = path("in/results.jsonl");
    const std::vector<std::string> import = {"import", "--json", "--plugins", kTestPlugins};
    auto with = [&](std::vector<std::string> extra) {
        auto a = import;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // An output inside a walked directory is left out of the walk.
    const Ran walked = run(with({"-o", results.string(), path("in").string()}));
    EXPECT_EQ(walked.status, 0) << walked.err;
    const std::string written = slurp(results);
    // The results name the files imported, so the output's own name must not be found in them.
    EXPECT_EQ(written.find("results.jsonl"), std::string::npos) << written;
    EXPECT_NE(written.find("a.txt"), std::string::npos) << written;

    // -o /dev/stdout is the real standard output, also when quiet.
    for (const char* quiet : {"--json", "--quiet"}) {
        SCOPED_TRACE(quiet);
        const Ran r = run(with({quiet, "-o", "/dev/stdout", path("in/a.txt").string()}));
        EXPECT_EQ(r.status, 0) << r.err;
        // a.txt makes the importer print on standard output. One line of JSON shows that the
        // results reached the caller and the print did not.
        ASSERT_EQ(r.lines().size(), 1u) << r.out;
        EXPECT_EQ(r.lines()[0]["status"], "imported");
        // "path" is a key of the result lines, so finding it here would mean that results went to
        // standard error.
        EXPECT_EQ(r.err.find("\"path\""), std::string::npos) << r.err;
    }

    // Started with standard error (or input) closed, plug-in output never lands in the results.
    for (int closed : {0, 2}) {
        SCOPED_TRACE(closed);
        const Ran r = run(with({"-o", results.string(), path("in/a.txt").string(), kSamples + "/notes/session-7"}), {},
                          [closed] { ::close(closed); });
        EXPECT_EQ(r.status, 0);
        const std::string json_lines = slurp(results);
        EXPECT_EQ(json_lines.find("printed by scripted_importer"), std::string::npos) << json_lines;
        // The dumps write name, closing quote, space and "=", while JSON puts a colon there, so
        // the attribute in the results does not match.
        EXPECT_EQ(json_lines.find("com_zorvo_dbgSessionName\" ="), std::string::npos) << json_lines;
        // Two files were imported, so two newlines mean that nothing else was written between or
        // after the lines.
        EXPECT_EQ(std::count(json_lines.begin(), json_lines.end(), '\n'), 2) << json_lines;
    }
}

}  // namespace
}  // namespace e2e
