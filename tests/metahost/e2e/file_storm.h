// A random storm of file operations over some directories (the watched
// roots and one outside them): files created, rewritten, appended to,
// chmod-ed, renamed (within a directory, across them, over another file) and
// deleted; directories made, renamed (within and across the directories,
// into and out of the roots) and deleted with their trees. Each step is
// chosen from what is there at that moment, from a seed, so that a failing
// storm can be run again.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace e2e {

class FileStorm {
public:
    FileStorm(std::vector<std::filesystem::path> places, unsigned seed) : places_(std::move(places)), random_(seed) {}

    // One operation; now and then a short pause, so that the storm and the
    // watch's batches interleave.
    // What each step did, for a failure's message.
    std::vector<std::string> done;

    void step() {
        switch (below(10)) {
            case 0:
            case 1:
                create_file();
                break;
            case 2:
                rewrite_file();
                break;
            case 3:
                append_to_file();
                break;
            case 4:
                chmod_file();
                break;
            case 5:
                rename_file();
                break;
            case 6:
                delete_file();
                break;
            case 7:
                make_dir();
                break;
            case 8:
                rename_dir();
                break;
            default:
                below(3) == 0 ? delete_dir() : create_file();
                break;
        }
        if (below(8) == 0) ::poll(nullptr, 0, static_cast<int>(below(20)));
    }

private:
    using path = std::filesystem::path;

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    template <typename T>
    const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }
    std::string fresh(const char* prefix) { return prefix + std::to_string(++made_); }
    // Contents the test importer imports (no line of it is an order).
    std::string content() { return "v" + std::to_string(below(1000)) + "\n" + std::string(below(64), 'x') + "\n"; }

    // Every directory (the places first) or every file under the places.
    std::vector<path> entries(bool dirs) const {
        std::vector<path> found;
        if (dirs) found = places_;
        for (const path& place : places_) {
            std::error_code ec;
            for (std::filesystem::recursive_directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->is_directory(ec) == dirs) found.push_back(it->path());
            }
        }
        return found;
    }
    bool is_place(const path& p) const { return std::find(places_.begin(), places_.end(), p) != places_.end(); }

    void write_file(const path& p, std::ios::openmode mode) {
        done.push_back("write " + p.string());
        std::ofstream(p, std::ios::binary | mode) << content();
    }
    void create_file() { write_file(pick(entries(true)) / fresh("f"), std::ios::trunc); }
    void rewrite_file() {
        if (const auto files = entries(false); !files.empty()) write_file(pick(files), std::ios::trunc);
    }
    void append_to_file() {
        if (const auto files = entries(false); !files.empty()) write_file(pick(files), std::ios::app);
    }
    void chmod_file() {
        if (const auto files = entries(false); !files.empty()) {
            const path& changed = pick(files);
            done.push_back("chmod " + changed.string());
            ::chmod(changed.c_str(), below(2) ? 0600 : 0644);
        }
    }
    void rename_file() {
        const auto files = entries(false);
        if (files.empty()) return;
        // Half of them over another file (a save through a temporary one).
        const path to = below(2) ? pick(files) : pick(entries(true)) / fresh("f");
        const path& from = pick(files);
        done.push_back("rename " + from.string() + " " + to.string());
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
    }
    void delete_file() {
        if (const auto files = entries(false); !files.empty()) {
            const path& gone = pick(files);
            done.push_back("unlink " + gone.string());
            ::unlink(gone.c_str());
        }
    }
    void make_dir() {
        const path made = pick(entries(true)) / fresh("d");
        done.push_back("mkdir " + made.string());
        std::error_code ec;
        std::filesystem::create_directory(made, ec);
    }
    // Some directory that is not a place itself, if any.
    std::optional<path> some_dir() {
        std::vector<path> dirs = entries(true);
        std::erase_if(dirs, [&](const path& d) { return is_place(d); });
        if (dirs.empty()) return std::nullopt;
        return pick(dirs);
    }
    void rename_dir() {
        const auto from = some_dir();
        if (!from) return;
        const path to = pick(entries(true)) / fresh("d");
        done.push_back("rename " + from->string() + " " + to.string());
        std::error_code ec;
        std::filesystem::rename(*from, to, ec);  // refused into itself
    }
    void delete_dir() {
        if (const auto dir = some_dir()) {
            done.push_back("rm -r " + dir->string());
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        }
    }

    std::vector<path> places_;
    std::mt19937 random_;
    size_t made_ = 0;
};

}  // namespace e2e
