/*
 * Looks up the database and its directory once, at construction, and later tests paths against
 * those identities, so a database replaced by a new file afterwards no longer matches by identity.
 */
#include "index/own_files.h"

#include <sys/stat.h>

#include <algorithm>

namespace metahost::index {

namespace {

// Follows symbolic links, as stat does. A lookup that fails for whatever reason gives nothing,
// just like a missing file.
std::optional<FileId> identity(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// `path` split at its last slash: the directory ("." for a bare name) and the name.
std::pair<std::string, std::string> split(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    // "/a" splits into "/" and "a"; without the special case its directory would be an empty
    // string.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

OwnFiles::OwnFiles(const std::optional<StoreFiles>& files) {
    if (!files) return;
    file_ = files->database;
    companions_ = files->companions;
    auto [dir, name] = split(file_);
    name_ = std::move(name);
    database_ = identity(file_);
    directory_ = identity(dir);
}

bool OwnFiles::named_as_own(const std::string& path) const {
    const auto [dir, name] = split(path);
    // The name first: it costs no call, and almost every path fails it.
    if (file_.empty() || name.compare(0, name_.size(), name_) != 0) return false;
    // With name "x.db", the file "x.db-wal" leaves "-wal", which must equal a companion's suffix
    // exactly.
    const std::string rest = name.substr(name_.size());
    const bool own = rest.empty() || std::find(companions_.begin(), companions_.end(), rest) != companions_.end();
    // Two failed lookups compare equal, so directory_ must be known before the comparison counts.
    return own && directory_ && identity(dir) == directory_;
}

bool OwnFiles::is_database(const std::string& path) const { return database_ && identity(path) == database_; }

std::vector<std::string> OwnFiles::paths() const {
    if (file_.empty()) return {};
    std::vector<std::string> all = {file_};
    for (const std::string& suffix : companions_) all.push_back(file_ + suffix);
    return all;
}

}  // namespace metahost::index
