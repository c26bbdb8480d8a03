/*
 * Writes and reads the three messages of type sniffing: the setup, a batch of files and its
 * answer. Each put function writes a whole frame beginning with the message type; the matching get
 * function starts after that byte, so its caller must have read it. The readers check counts,
 * sizes and names as they go, and return false unless the frame ends exactly where its contents
 * do.
 */
#include "typing/sniff_protocol.h"

#include <algorithm>
#include <cstdlib>

#include "typing/content_type.h"
#include "isolation/worker_protocol.h"

namespace metahost {

namespace {

// What GIO reads to find the desktop MIME database: the user's and the
// system's data directories, and the home directory they default to.
constexpr const char* kMimeVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"};
constexpr size_t kLongestType = 255;

}  // namespace

// An unset variable is left out and not sent as empty.
SniffEnvironment mime_environment() {
    SniffEnvironment environment;
    for (const char* name : kMimeVariables) {
        if (const char* value = std::getenv(name)) environment.emplace_back(name, value);
    }
    return environment;
}

void put_sniff_setup(WireWriter& w, const SniffEnvironment& environment) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::SniffSetup));
    w.u32(static_cast<uint32_t>(environment.size()));
    for (const auto& [name, value] : environment) {
        w.text(name);
        w.text(value);
    }
    w.end_frame();
}

// Appends to `environment` without clearing it, and may have added some pairs before it returns
// false.
bool get_sniff_setup(WireReader& r, SniffEnvironment& environment) {
    const uint32_t n = r.u32();
    if (n > std::size(kMimeVariables)) return false;
    for (uint32_t i = 0; i < n && !r.failed(); ++i) {
        std::string name(r.text());
        std::string value(r.text());
        if (std::find(std::begin(kMimeVariables), std::end(kMimeVariables), name) == std::end(kMimeVariables)) {
            return false;
        }
        environment.emplace_back(std::move(name), std::move(value));
    }
    return !r.failed() && r.at_end();
}

void put_sniff(WireWriter& w, uint64_t seq, const std::vector<SniffFile>& files) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::Sniff));
    w.u64(seq);
    w.u32(static_cast<uint32_t>(files.size()));
    for (const SniffFile& f : files) {
        w.text(f.path);
        w.text(f.head);
    }
    w.end_frame();
}

// The count is checked before the loop: with 80 bytes left, 10 files may follow and 11 are
// refused. `files` may be partly filled when this returns false.
bool get_sniff(WireReader& r, uint64_t& seq, std::vector<SniffFile>& files) {
    seq = r.u64();
    const uint32_t n = r.u32();
    // Each file takes at least its two lengths.
    if (n > r.left() / 8) return false;
    files.clear();
    for (uint32_t i = 0; i < n && !r.failed(); ++i) {
        const std::string_view path = r.text();
        const std::string_view head = r.text();
        if (head.size() > kSniffBytes) return false;
        files.push_back({path, head});
    }
    return !r.failed() && r.at_end();
}

void put_sniffed(WireWriter& w, uint64_t seq, const std::vector<std::string>& types) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::Sniffed));
    w.u64(seq);
    w.u32(static_cast<uint32_t>(types.size()));
    for (const auto& t : types) w.text(t);
    w.end_frame();
}

bool get_sniffed(WireReader& r, uint64_t seq, size_t count, std::vector<std::string>& types) {
    // The operands run from left to right, which is the order on the wire. failed() is asked as
    // well, so values from a failed read cannot pass as a match.
    if (r.u64() != seq || r.u32() != count || r.failed()) return false;
    types.clear();
    for (size_t i = 0; i < count; ++i) {
        const std::string_view type = r.text();
        if (r.failed() || !well_formed_content_type(type)) return false;
        types.emplace_back(type);
    }
    return r.at_end();
}

// Accepts "text/plain" and refuses "text", "/plain", "text/" and "a/b/c".
bool well_formed_content_type(std::string_view type) {
    if (type.empty() || type.size() > kLongestType) return false;
    const size_t slash = type.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
    if (type.find('/', slash + 1) != std::string_view::npos) return false;
    // Bytes from 0x80 up fail whether char is signed (negative, so not above a space) or unsigned
    // (not below 0x7f).
    return std::all_of(type.begin(), type.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace metahost
