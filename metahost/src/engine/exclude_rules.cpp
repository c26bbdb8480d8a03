/*
 * Decides which entries a walk leaves out. exclude_rules_for() joins the defaults with the user's
 * patterns, and the constructor sorts them into path globs and precompiled name patterns.
 * excludes() tries the names first, and one match in either list is enough. is_cache_dir_tag()
 * works apart from the patterns, on a file's content.
 */
#include "engine/exclude_rules.h"


#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace metahost {

const std::vector<std::string> kDefaultExcludes = {
    "*~", ".*.swp", ".*.swx", "*.part", "*.crdownload",  // editor and download temporaries
    ".git", ".hg", ".svn",                               // version-control metadata
};

namespace {

// A backslash counts too, since fnmatch reads it as an escape.
bool has_glob_characters(std::string_view text) { return text.find_first_of("*?[\\") != std::string_view::npos; }

// The whole path, or one of its tails that begins after a '/'.
bool path_matches(const std::string& glob, const std::string& path) {
    if (::fnmatch(glob.c_str(), path.c_str(), FNM_PATHNAME) == 0) return true;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (slash + 1 < path.size() && ::fnmatch(glob.c_str(), path.c_str() + slash + 1, FNM_PATHNAME) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

ExcludeRules::ExcludeRules(const std::vector<std::string>& patterns, bool markers) : markers_(markers) {
    for (const auto& p : patterns) {
        if (p.empty()) continue;
        if (p.find('/') != std::string::npos) {
            paths_.push_back(p);
        } else {
            names_.push_back(compile(p));
        }
    }
}

ExcludeRules::NamePattern ExcludeRules::compile(const std::string& glob) {
    NamePattern p;
    p.glob = glob;
    // Split at the first '*': ".*.swp" gives "." and ".swp". In "a*b*c" the suffix "b*c" still
    // holds a '*', so the pattern is left to fnmatch.
    const size_t star = glob.find('*');
    if (star == std::string::npos) {
        p.simple = !has_glob_characters(glob);
        p.prefix = glob;
    } else {
        p.prefix = glob.substr(0, star);
        p.suffix = glob.substr(star + 1);
        p.star = true;
        p.simple = !has_glob_characters(p.prefix) && !has_glob_characters(p.suffix);
    }
    return p;
}

bool ExcludeRules::matches(const NamePattern& p, std::string_view name) {
    if (!p.simple) return ::fnmatch(p.glob.c_str(), std::string(name).c_str(), 0) == 0;
    if (!p.star) return name == p.prefix;
    // The length check keeps prefix and suffix from sharing characters: ".*.swp" needs five, so
    // ".swp" does not match.
    return name.size() >= p.prefix.size() + p.suffix.size() && name.starts_with(p.prefix) && name.ends_with(p.suffix);
}

bool ExcludeRules::excludes(std::string_view name, const std::string& path) const {
    for (const auto& p : names_) {
        if (matches(p, name)) return true;
    }
    for (const auto& glob : paths_) {
        if (path_matches(glob, path)) return true;
    }
    return false;
}

ExcludeRules exclude_rules_for(const WalkChoice& choice) {
    std::vector<std::string> patterns = choice.no_default_excludes ? std::vector<std::string>() : kDefaultExcludes;
    patterns.insert(patterns.end(), choice.exclude.begin(), choice.exclude.end());
    // Dropping the default patterns also turns the directory markers off.
    return ExcludeRules(patterns, !choice.no_default_excludes);
}

bool is_cache_dir_tag(int dir, const char* name) {
    static constexpr char kSignature[] = "Signature: 8a477f597d28d172789f06886806bc55";
    constexpr size_t kLength = sizeof kSignature - 1;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type is then checked
    // on the opened descriptor.
    const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    char head[kLength];
    // A file shorter than the signature fails at the read, before memcmp could look at unfilled
    // bytes.
    const bool tagged = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        ::read(fd, head, kLength) == static_cast<ssize_t>(kLength) &&
                        std::memcmp(head, kSignature, kLength) == 0;
    ::close(fd);
    return tagged;
}

}  // namespace metahost
