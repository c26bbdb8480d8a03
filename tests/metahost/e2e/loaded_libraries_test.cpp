// Each command loads the libraries it uses and no others: importing does not
// pay for loading the index's database, the workers' system call filter or
// the checks' ELF reader. (The sandbox tests cover the filter in workers.)
#include "e2e/run_metahost.h"

namespace e2e {
namespace {

class MetahostLibraries : public Scratch {};

TEST_F(MetahostLibraries, OnlyTheCommandsThatUseALibraryLoadIt) {
    const std::string db = path("index.db").string();
    const std::string picture = kSamples + "/pictures/stripes.iff";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> loaded;
        std::vector<std::string> not_loaded;
    };
    const Row rows[] = {
        {"import", {"import", "--json", "-q", picture}, 0, {"libgio-2.0.so"},
         {"libsqlite3.so", "libseccomp.so", "libelf.so"}},
        {"list", {"list"}, 0, {}, {"libsqlite3.so", "libseccomp.so", "libelf.so"}},
        {"check", {"check", "ilbm_extractor"}, 0, {"libelf.so"}, {"libsqlite3.so"}},
        {"index", {"index", "--db", db, "-q", picture}, 0, {"libsqlite3.so"}, {}},
        {"search", {"search", "--db", db, "status:imported"}, 0, {"libsqlite3.so"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The dynamic loader names every object it loads on standard error.
        const Ran r = run(row.args, {{"LD_DEBUG", "files"}});
        EXPECT_EQ(r.status, row.status) << r.err;
        for (const auto& library : row.loaded) EXPECT_NE(r.err.find(library), std::string::npos) << library;
        for (const auto& library : row.not_loaded) EXPECT_EQ(r.err.find(library), std::string::npos) << library;
    }
    // metahost finds its modules from where it is, also when its dlopen
    // calls come through another library (as under the sanitizers).
    const Ran through = run({"search", "--db", db, "status:imported"},
                            {{"LD_PRELOAD", DLOPEN_FORWARD_LIB},
                             {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}});
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_NE(through.out.find("stripes.iff"), std::string::npos) << through.out;
}

}  // namespace
}  // namespace e2e
