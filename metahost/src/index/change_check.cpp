/*
 * Builds the two things compared to decide whether a stored result still holds: file stamps and
 * importer identities. ImporterIdentities hashes each importer's manifest and module once, in its
 * constructor, so later changes on disk need a new object to be seen. of() gives the identity to
 * store with a result, and current() tests a stored one.
 */
#include "index/change_check.h"

#include <glib.h>

#include <memory>

#include "base/regular_file.h"

namespace metahost::index {

namespace {

struct ChecksumFree {
    void operator()(GChecksum* c) const { g_checksum_free(c); }
};
struct MappedFree {
    void operator()(GMappedFile* m) const { g_mapped_file_unref(m); }
};

// Adds the file's length and bytes; a file that cannot be read adds a mark
// of its own, so that it differs from every readable one.
void add_file(GChecksum* sum, const std::string& path) {
    // A module or manifest swapped for a FIFO or a device is not waited on.
    std::string reason;
    const FileDescriptor fd = open_regular_file(path, reason);
    std::unique_ptr<GMappedFile, MappedFree> file(fd ? g_mapped_file_new_from_fd(fd.get(), FALSE, nullptr) : nullptr);
    if (!file) {
        // Eleven bytes: the \1 and the ten letters. A readable file's header has a digit after the
        // \1, so the two cannot be confused.
        g_checksum_update(sum, reinterpret_cast<const guchar*>("\1unreadable"), 11);
        return;
    }
    const gsize length = g_mapped_file_get_length(file.get());
    // The length marks where each file ends, so moving bytes from the manifest to the module
    // changes the hash even if their concatenation stays the same.
    const std::string header = "\1" + std::to_string(length) + "\1";
    g_checksum_update(sum, reinterpret_cast<const guchar*>(header.data()), static_cast<gssize>(header.size()));
    // GLib may return a null pointer for the contents of an empty file.
    if (length != 0) {
        g_checksum_update(sum, reinterpret_cast<const guchar*>(g_mapped_file_get_contents(file.get())),
                          static_cast<gssize>(length));
    }
}

void add_text(GChecksum* sum, const std::string& text) {
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    // The zero byte ends each text, so "ab", "c" and "a", "bc" hash differently.
    g_checksum_update(sum, reinterpret_cast<const guchar*>("\0"), 1);
}

// Reading the digest closes the checksum, so no update may follow. The returned text belongs to
// the checksum and is copied here.
std::string hex_of(GChecksum* sum) { return g_checksum_get_string(sum); }

}  // namespace

// Fields are filled by position: swapping the two times would compile unnoticed.
FileStamp stamp_of(const struct stat& st) {
    return {static_cast<int64_t>(st.st_size), nanoseconds_of(st.st_mtim), nanoseconds_of(st.st_ctim),
            static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
}

FileStamp stamp_of(const EntryStat& st) { return {st.size, st.mtime_ns, st.ctime_ns, st.ino, st.dev}; }

EntryStat entry_stat_of(const FileStamp& stamp) {
    return {stamp.size, stamp.mtime_ns, stamp.ctime_ns, stamp.inode, stamp.device};
}

ImporterIdentities::ImporterIdentities(const Registry& registry) {
    std::unique_ptr<GChecksum, ChecksumFree> types(g_checksum_new(G_CHECKSUM_SHA256));
    for (const auto& m : registry.importers) {
        std::unique_ptr<GChecksum, ChecksumFree> sum(g_checksum_new(G_CHECKSUM_SHA256));
        add_file(sum.get(), m.manifest_path);
        add_file(sum.get(), m.module_path);
        // If names repeat, emplace keeps the first. The prefix keeps importer identities apart
        // from the "types:" one.
        by_name_.emplace(m.name, "sha256:" + hex_of(sum.get()));
        // Names and types enter in registration order, so reordering importers also changes this
        // identity; rebuilding a module does not.
        add_text(types.get(), m.name);
        for (const auto& t : m.content_types) add_text(types.get(), t);
    }
    no_importer_ = "types:" + hex_of(types.get());
}

bool ImporterIdentities::current(const std::string& identity) const {
    if (identity == no_importer_) return true;
    for (const auto& [name, id] : by_name_) {
        if (id == identity) return true;
    }
    return false;
}

// An importer name that is no longer registered falls back to the types identity. The reference is
// valid only as long as this object.
const std::string& ImporterIdentities::of(const FileResult& result) const {
    if (result.importer) {
        if (auto it = by_name_.find(*result.importer); it != by_name_.end()) return it->second;
    }
    return no_importer_;
}

}  // namespace metahost::index
