// The messages between the host and an import worker, over a stream socket
// (the worker's descriptor 3). Each is one frame (wire.h): a type byte, then
// its fields. The host sends the importer table once, at start, then import
// requests that name importers by their index in it; the worker answers each
// request in order, as soon as it is done, with the result's attributes in
// the same compact encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/file_result.h"
#include "host/host_services.h"
#include "plugins/manifest.h"
#include "base/wire.h"
#include "sandbox/killed_frame.h"
#include "sandbox/sandbox_plan.h"

namespace metahost {

enum class MessageType : uint8_t {
    // host to worker
    Setup = 1,     // the importer table and the sandbox
    Import = 2,    // one file
    Withdraw = 3,  // drop every import request received and not yet started
    Quit = 4,      // release the importers, report their faults, stop
    // host to type-sniffing helper (sniff_protocol.h)
    SniffSetup = 5,  // where the MIME database is found
    Sniff = 6,       // names and first bytes of files to type
    // worker to host
    Ready = 16,        // set up; the sandbox parts that could not be applied
    LoadFailure = 17,  // an importer that does not load
    Result = 18,       // one file's outcome
    Faults = 19,       // the answer to Quit
    Killed = kKilledMessage,  // the sandbox ends the worker (just before it dies)
    Begin = 21,        // the worker begins a file (sent with the answer before it when it can)
    Measured = 22,     // before a measured request's Result: what the import left behind
    // type-sniffing helper to host (also Ready and Killed)
    Sniffed = 23,  // the types of one Sniff's files, in its order
};

// Frames larger than this are a broken channel: an answer is bounded well below.
inline constexpr uint32_t kLargestMessage = 80u << 20;

struct WorkerSetup {
    bool discard_output = false;  // what plug-ins print and dump
    std::vector<ImporterManifest> importers;  // name, module, factory function and id
    SandboxPlan sandbox;
};

void put_setup(WireWriter& w, const WorkerSetup& setup);
bool get_setup(WireReader& r, WorkerSetup& setup);

// A measured request (metahost check) also answers Measured.
void put_import(WireWriter& w, uint64_t seq, const FileResult& file, const std::vector<size_t>& candidates,
                bool measure = false);
struct ImportRequest {
    uint64_t seq = 0;
    bool measure = false;
    std::string path;
    std::string content_type;
    std::vector<uint32_t> candidates;
};
bool get_import(WireReader& r, ImportRequest& request);

// A result: `attributes` is the dictionary the importer filled (or null).
// An answer beyond the bounds of attribute_walk.h is sent as that error.
void put_result(WireWriter& w, uint64_t seq, const FileResult& result, std::optional<uint32_t> importer,
                const HostObject* attributes);
// Its size and time are those the worker's host found on the descriptor it
// read the file through, when it did.
// Reads a result into `result` (its path and content type are the host's own).
bool get_result(WireReader& r, const std::vector<ImporterManifest>& importers, uint64_t& seq, FileResult& result);
// Whether get_result would read the result, making nothing of it: the host's
// driver checks each answer as it comes, and the thread that waits for the
// file reads it (where its output is made and freed).
bool check_result(WireReader& r, const std::vector<ImporterManifest>& importers, uint64_t& seq);

void put_simple(WireWriter& w, MessageType type);
void put_begin(WireWriter& w, uint64_t seq);
void put_measured(WireWriter& w, uint64_t seq, int64_t live_change, int64_t scopes_left);
void put_ready(WireWriter& w, uint32_t missing, std::string_view detail);
void put_load_failure(WireWriter& w, uint32_t importer, std::string_view reason);
void put_faults(WireWriter& w, const std::vector<std::pair<uint32_t, std::string>>& faults);

}  // namespace metahost
