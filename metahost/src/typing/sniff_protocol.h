// The messages between the host and a type-sniffing helper, framed as the
// import workers' (wire.h, worker_protocol.h): the host sends where the MIME
// database is found, then batches of files (name and first bytes); the helper
// answers each batch with one content type a file, in the batch's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/wire.h"

namespace metahost {

// The environment the MIME database is found by (the helper starts with an
// empty one): each variable the host has, with its value.
using SniffEnvironment = std::vector<std::pair<std::string, std::string>>;
SniffEnvironment mime_environment();

void put_sniff_setup(WireWriter& w, const SniffEnvironment& environment);
bool get_sniff_setup(WireReader& r, SniffEnvironment& environment);

// One file to type: its path (GIO reads the name's globs from it) and its first bytes.
struct SniffFile {
    std::string_view path;
    std::string_view head;
};
void put_sniff(WireWriter& w, uint64_t seq, const std::vector<SniffFile>& files);
// Views into the frame read by `r`. False for a malformed frame or bytes
// beyond what is read of a file for its type.
bool get_sniff(WireReader& r, uint64_t& seq, std::vector<SniffFile>& files);

void put_sniffed(WireWriter& w, uint64_t seq, const std::vector<std::string>& types);
// The answer to request `seq` of `count` files: false unless it is exactly
// that, with a well-formed content type for each.
bool get_sniffed(WireReader& r, uint64_t seq, size_t count, std::vector<std::string>& types);

// A type GIO could answer: "major/minor" in printable ASCII, of a sane length.
bool well_formed_content_type(std::string_view type);

}  // namespace metahost
