// What a walk of the index leaves out: the entries whose name (or path) a
// pattern matches, and the directories that say so of themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace metahost {

// Editor and download temporaries, version-control metadata.
extern const std::vector<std::string> kDefaultExcludes;

// The names of the files that mark a directory as not to be indexed: one of
// metahost's own (any content), and the cache directory tag (a file that
// begins with its signature).
inline constexpr char kIgnoreMarker[] = ".metahost-ignore";
inline constexpr char kCacheDirTag[] = "CACHEDIR.TAG";

class ExcludeRules {
public:
    // `patterns` are shell globs; one holding a '/' is matched against the
    // walked path and each of its tails that begins after a '/' ('*' does not
    // cross a '/'), any other against the entry's name. `markers`: a
    // directory holding an ignore marker or a cache directory tag is left out.
    explicit ExcludeRules(const std::vector<std::string>& patterns, bool markers = true);

    // Whether a directory's entry is left out, by its name and its path.
    bool excludes(std::string_view name, const std::string& path) const;
    bool markers() const { return markers_; }

private:
    // A name pattern, checked without fnmatch when it is a literal text or
    // one '*' between two literal texts (the usual shapes).
    struct NamePattern {
        std::string glob;
        bool simple = false;   // literal, or prefix '*' suffix
        bool star = false;     // simple: with the '*'
        std::string prefix;    // simple: the text before the '*' (all of it without one)
        std::string suffix;    // simple, with the '*': the text after it
    };
    static NamePattern compile(const std::string& glob);
    static bool matches(const NamePattern& p, std::string_view name);

    std::vector<NamePattern> names_;
    std::vector<std::string> paths_;
    bool markers_;
};

// What the walks of index and watch leave out, as their options choose.
struct WalkChoice {
    std::vector<std::string> exclude;  // --exclude GLOB, in order
    bool no_default_excludes = false;
    bool one_file_system = false;
};

// The rules a command's options give: the defaults (unless left out) and the
// --exclude patterns.
ExcludeRules exclude_rules_for(const WalkChoice& choice);

// Whether the entry `name` of the open directory `dir` is a cache directory
// tag: a regular file beginning with the tag's signature.
bool is_cache_dir_tag(int dir, const char* name);

}  // namespace metahost
