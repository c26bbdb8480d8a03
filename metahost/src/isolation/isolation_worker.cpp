#include "isolation/isolation_worker.h"

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <memory>

#include "isolation/channel.h"
#include "plugins/file_result.h"
#include "host/host_services.h"
#include "plugins/import_call.h"
#include "plugins/importer_module.h"
#include "sandbox/sandbox.h"
#include "isolation/worker_protocol.h"

namespace metahost {

namespace {

class Worker {
public:
    explicit Worker(int channel) : channel_(channel), in_(channel) {}

    int run() {
        // What a plug-in prints reaches standard error at once, so that it is
        // kept when the plug-in crashes right after.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        // Dumps go where plug-ins print, as in the host's own process.
        host_set_diagnostic_stream(stdout);
        if (!read_setup()) return 1;
        if (setup_.discard_output) {
            // Discarded on standard output, which is all a worker may write to besides standard error.
            if (FILE* null = std::fopen("/dev/null", "we")) {
                ::dup2(::fileno(null), STDOUT_FILENO);
                std::fclose(null);
            }
            host_set_diagnostics_discarded(1);
        }
        modules_.resize(setup_.importers.size());
        reported_.assign(setup_.importers.size(), false);
        const SandboxReport report = enter_sandbox(setup_.sandbox, channel_);
        out_.clear();
        put_ready(out_, report.missing, report.detail);
        return flush() ? serve() : 0;
    }

private:
    bool read_setup() {
        for (;;) {
            bool broken = false;
            if (auto body = in_.next(broken)) {
                WireReader r(*body);
                return static_cast<MessageType>(r.u8()) == MessageType::Setup && get_setup(r, setup_);
            }
            if (broken || in_.fill(true) != ChannelReader::Fill::Data) return false;
        }
    }

    // Requests are taken in as they come; each import first looks for
    // messages that arrived meanwhile, so a withdrawal is seen in time. The
    // answer to one file goes out with the notice that the next one begins
    // (one write), and always before that file is begun.
    int serve() {
        for (;;) {
            if (queue_.empty() && !flush()) return 0;
            if (in_.fill(queue_.empty()) == ChannelReader::Fill::Closed) return 0;
            bool broken = false;
            while (auto body = in_.next(broken)) {
                WireReader r(*body);
                switch (static_cast<MessageType>(r.u8())) {
                    case MessageType::Import: {
                        ImportRequest q;
                        if (!get_import(r, q)) return 1;
                        queue_.push_back(std::move(q));
                        break;
                    }
                    case MessageType::Withdraw: queue_.clear(); break;
                    case MessageType::Quit: quit(); return 0;
                    default: return 1;
                }
            }
            if (broken) return 1;
            if (queue_.empty()) continue;
            const ImportRequest q = std::move(queue_.front());
            queue_.pop_front();
            put_begin(out_, q.seq);
            if (!flush()) return 0;
            import(q);
        }
    }

    bool flush() {
        const bool sent = out_.size() == 0 || write_all(channel_, out_.bytes());
        out_.clear();
        return sent;
    }

    ImporterModule* module(uint32_t index) {
        auto& m = modules_[index];
        if (!m) m = std::make_unique<ImporterModule>(setup_.importers[index]);
        return m.get();
    }

    // Leaves the answer in out_.
    void import(const ImportRequest& q) {
        FileResult result;
        result.path = q.path;
        result.content_type = q.content_type;
        std::vector<ImporterModule*> candidates;
        std::vector<uint32_t> indexes;
        for (uint32_t i : q.candidates) {
            if (i >= modules_.size()) continue;
            candidates.push_back(module(i));
            indexes.push_back(i);
        }
        ImporterModule* chosen = first_loading(candidates, result, [&](const std::string& name, const std::string& why) {
            for (size_t c = 0; c < candidates.size(); ++c) {
                if (candidates[c]->manifest().name != name || reported_[indexes[c]]) continue;
                put_load_failure(out_, indexes[c], why);  // once per worker; the host reports it once per run
                reported_[indexes[c]] = true;
            }
        });
        host::Ref attributes;
        std::optional<uint32_t> importer;
        // A measured import also answers what it left behind: live host
        // objects and open release scopes (loading made its instance already).
        // Counting them sums every shard's counters: only a measured one does.
        const int64_t live_before = q.measure ? host_live_total() : 0;
        const size_t scopes_before = q.measure ? host_release_scope_depth() : 0;
        if (chosen != nullptr) {
            for (size_t c = 0; c < candidates.size(); ++c) {
                if (candidates[c] == chosen) importer = indexes[c];
            }
            limit_cpu_for_next_file(setup_.sandbox.cpu_seconds);
            attributes = call_import(*chosen, result);
        }
        if (!q.measure) return put_result(out_, q.seq, result, importer, attributes.get());
        WireWriter answer;
        put_result(answer, q.seq, result, importer, attributes.get());
        attributes = host::Ref();
        put_measured(out_, q.seq, host_live_total() - live_before,
                     static_cast<int64_t>(host_release_scope_depth()) - static_cast<int64_t>(scopes_before));
        out_.append(answer.bytes());
    }

    void quit() {
        std::vector<std::pair<uint32_t, std::string>> faults;
        for (uint32_t i = 0; i < modules_.size(); ++i) {
            if (!modules_[i]) continue;
            if (auto fault = modules_[i]->unload()) faults.emplace_back(i, *fault);
        }
        put_faults(out_, faults);
        flush();
    }

    int channel_;
    ChannelReader in_;
    WireWriter out_;
    WorkerSetup setup_;
    std::vector<std::unique_ptr<ImporterModule>> modules_;  // by index in the table; made on first use
    std::vector<bool> reported_;                            // load failures already sent
    std::deque<ImportRequest> queue_;
};

}  // namespace

int run_isolation_worker(int channel) { return Worker(channel).run(); }

}  // namespace metahost
