#include "typing/sniff_worker.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "isolation/channel.h"
#include "typing/content_type.h"
#include "sandbox/sandbox.h"
#include "sandbox/sandbox_plan.h"
#include "typing/sniff_protocol.h"
#include "isolation/worker_protocol.h"

namespace metahost {

namespace {

// The MIME database is loaded on GIO's first guess: made here, before the
// sandbox, with bytes so that the magic rules are read too.
void load_mime_database() { guess_content_type("metahost-sniff-worker", "\x7f" "ELF"); }

// Only the MIME database may be read (GIO reloads it when it changes on disk).
SandboxPlan sniff_sandbox() {
    SandboxPlan plan;
    for (const auto& dir : mime_database_dirs()) plan.readable.push_back({dir, true});
    return plan;
}

bool read_setup(ChannelReader& in) {
    for (;;) {
        bool broken = false;
        if (auto body = in.next(broken)) {
            WireReader r(*body);
            SniffEnvironment environment;
            if (static_cast<MessageType>(r.u8()) != MessageType::SniffSetup || !get_sniff_setup(r, environment)) {
                return false;
            }
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            return true;
        }
        if (broken || in.fill(true) != ChannelReader::Fill::Data) return false;
    }
}

// Answers each batch as it completes (the first may have come with the
// set-up); false when the host sent something else.
bool serve(int channel, ChannelReader& in) {
    WireWriter out;
    std::vector<SniffFile> files;
    std::vector<std::string> types;
    for (;;) {
        bool broken = false;
        while (auto body = in.next(broken)) {
            WireReader r(*body);
            uint64_t seq = 0;
            if (static_cast<MessageType>(r.u8()) != MessageType::Sniff || !get_sniff(r, seq, files)) return false;
            types.clear();
            for (const SniffFile& f : files) types.push_back(guess_content_type(std::string(f.path), f.head));
            put_sniffed(out, seq, types);
        }
        if (broken) return false;
        if (out.size() > 0 && !write_all(channel, out.bytes())) return true;  // the host is gone
        out.clear();
        if (in.fill(true) != ChannelReader::Fill::Data) return true;
    }
}

}  // namespace

int run_sniff_worker(int channel) {
    ChannelReader in(channel);
    if (!read_setup(in)) return 1;
    load_mime_database();
    (void)::nice(kSniffNiceness);  // at worst it keeps metahost's priority
    const SandboxReport report = enter_sandbox(sniff_sandbox(), channel);
    WireWriter out;
    put_ready(out, report.missing, report.detail);
    if (!write_all(channel, out.bytes())) return 0;
    return serve(channel, in) ? 0 : 1;
}

}  // namespace metahost
