// The unit tests' program. Started with a sniffing helper's option, it is
// that helper instead, as metahost is: the real one, or one that misbehaves
// in a given way, for the tests of what a thread does when its helper fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "isolation/channel.h"
#include "isolation/isolation_worker.h"
#include "typing/sniff_protocol.h"
#include "typing/sniff_worker.h"
#include "unit/test_sniffers.h"
#include "isolation/worker_protocol.h"

namespace {

using namespace metahost;

// Says it is ready (unless it is the one that never does), then treats each
// batch as `option` says.
int misbehave(const std::string& option, int channel) {
    if (option == kExitingAtStartSniffer) return 1;
    ChannelReader in(channel);
    WireWriter out;
    bool set_up = false;
    for (;;) {
        bool broken = false;
        while (auto body = in.next(broken)) {
            WireReader r(*body);
            if (!set_up) {
                set_up = true;
                if (option == kNeverReadySniffer) continue;
                put_ready(out, 0, "");
                continue;
            }
            if (static_cast<MessageType>(r.u8()) != MessageType::Sniff) return 1;
            uint64_t seq = 0;
            std::vector<SniffFile> files;
            if (!get_sniff(r, seq, files)) return 1;
            if (option == kExitingSniffer) ::_exit(3);
            if (option == kSilentSniffer) continue;
            const std::string type = option == kGarbageSniffer ? "not a type" : "text/plain";
            put_sniffed(out, option == kWrongSequenceSniffer ? seq + 1 : seq,
                        std::vector<std::string>(files.size(), type));
        }
        if (out.size() > 0 && !write_all(channel, out.bytes())) return 0;
        out.clear();
        if (in.fill(true) != ChannelReader::Fill::Data) return 0;
    }
}

// "0 1 2 3; standard input: /dev/null; blocked: none; SIGINT: ignored": the
// open descriptors, whether standard input is the null device, whether any
// signal is blocked, and what Ctrl-C does.
int describe(int channel) {
    std::string text;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) text += (text.empty() ? "" : " ") + std::to_string(fd);
    }
    struct stat in{}, null{};
    const bool is_null = ::fstat(STDIN_FILENO, &in) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
                         in.st_rdev == null.st_rdev;
    text += is_null ? "; standard input: /dev/null" : "; standard input: another file";
    sigset_t blocked;
    sigemptyset(&blocked);
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    bool any = false;
    for (int sig = 1; sig < NSIG; ++sig) any = any || sigismember(&blocked, sig) == 1;
    text += any ? "; blocked: some" : "; blocked: none";
    struct sigaction interrupt{};
    ::sigaction(SIGINT, nullptr, &interrupt);
    text += interrupt.sa_handler == SIG_IGN ? "; SIGINT: ignored" : "; SIGINT: not ignored";
    return write_all(channel, text) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], kSniffOption) == 0) return run_sniff_worker(kWorkerChannelFd);
    if (argc >= 2 && std::strcmp(argv[1], kDescribingChild) == 0) return describe(kWorkerChannelFd);
    if (argc >= 2) {
        for (const char* option : kMisbehavingSniffers) {
            if (std::strcmp(argv[1], option) == 0) return misbehave(option, kWorkerChannelFd);
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
