#include "index/own_files.h"

#include <sys/stat.h>

#include <array>

#include "index/writer_record.h"

namespace metahost::index {

namespace {

// What follows the database's name in its companions' names.
constexpr std::array<const char*, 3> kSqliteSuffixes = {"-wal", "-shm", "-journal"};

std::optional<FileId> identity(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// `path` split at its last slash: the directory ("." for a bare name) and the name.
std::pair<std::string, std::string> split(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

OwnFiles::OwnFiles(const std::string& index_file) : file_(index_file) {
    auto [dir, name] = split(index_file);
    name_ = std::move(name);
    database_ = identity(index_file);
    directory_ = identity(dir);
}

bool OwnFiles::named_as_own(const std::string& path) const {
    const auto [dir, name] = split(path);
    // The name first: it costs no call, and almost every path fails it.
    if (name.compare(0, name_.size(), name_) != 0) return false;
    const std::string rest = name.substr(name_.size());
    bool own = rest.empty() || rest == writer_record_file("");  // the record's suffix
    for (const char* suffix : kSqliteSuffixes) own = own || rest == suffix;
    return own && directory_ && identity(dir) == directory_;
}

bool OwnFiles::is_database(const std::string& path) const { return database_ && identity(path) == database_; }

std::vector<std::string> OwnFiles::paths() const {
    std::vector<std::string> all = {file_};
    for (const char* suffix : kSqliteSuffixes) all.push_back(file_ + suffix);
    all.push_back(writer_record_file(file_));
    return all;
}

}  // namespace metahost::index
