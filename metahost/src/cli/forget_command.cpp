// metahost forget: remove files and whole trees from the index.
#include "base/diagnostics.h"
#include "cli/index_commands.h"
#include "index/index_location.h"
#include "index/store_module.h"

namespace metahost::index {

int forget_command(const CommonOptions& common, const ForgetOptions& options) {
    Diagnostics diagnostics;
    try {
        const auto store = open_index_store(index_location(options.db), Access::ReadWrite);
        std::vector<std::string> paths;
        for (const auto& p : options.paths) paths.push_back(absolute_path(p));
        const auto record = store->mark_writer("forget", paths);
        for (const auto& path : paths) {
            const uint64_t n = store->remove_tree(path);
            if (!common.quiet) {
                diagnostics.report(n == 0 ? "nothing stored under " + path
                                          : "forgot " + std::to_string(n) + (n == 1 ? " file" : " files") + " under " + path);
            }
        }
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace metahost::index
