/*
 * Two tests decide whether a root may be walked: a failing stat gives a message at once, and an
 * empty directory gives one only if the store still delivers a row from under it.
 */
#include "index/root_check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace metahost::index {

namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether `dir` can be listed and holds no entry; one that cannot be listed
// is the walk's to tell.
bool empty_directory(const std::string& dir) {
    const std::unique_ptr<DIR, CloseDir> listing(::opendir(dir.c_str()));
    if (!listing) return false;
    while (const dirent* e = ::readdir(listing.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return false;
    }
    return true;
}

bool holds_files_under(IndexStore& store, const std::string& root) {
    bool any = false;
    // The first row delivered settles the answer; further rows could not change it.
    store.stream_under(root, [&](const StoredState&) {
        any = true;
        return false;
    });
    return any;
}

}  // namespace

std::optional<std::string> root_problem(IndexStore& store, const std::string& root, bool prune) {
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0) {
        return root + ": " + std::strerror(errno) + "; what the index holds under it is kept (forget removes it)";
    }
    // The store is asked last, once the root is known to be a directory without entries. `prune`
    // lifts only this refusal: a root that stat cannot reach has already returned its message
    // above.
    if (prune || !S_ISDIR(st.st_mode) || !empty_directory(root) || !holds_files_under(store, root)) return std::nullopt;
    return root + ": empty, but the index holds files under it (a drive not mounted?); they are kept (--prune "
                  "removes them)";
}

}  // namespace metahost::index
