/*
 * Descriptor 1 is swapped for a pipe in the constructor and put back in the destructor, with a
 * thread between the two that carries the bytes to a saved copy of the terminal. The thread
 * gathers what it reads in `pending_`, which it alone touches until it is joined; the destructor
 * then writes the remainder. An eventfd ends the thread, since the pipe need not reach its end
 * while a writer holds it.
 */
#include "engine/plugin_output_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/stdout_routing.h"

namespace metahost {

PluginOutputRelay::PluginOutputRelay(bool progress, Diagnostics& diagnostics) : diagnostics_(diagnostics) {
    if (!progress || ::isatty(STDOUT_FILENO) == 0) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    terminal_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    out_ = terminal_ >= 0 ? ::fdopen(terminal_, "w") : nullptr;
    flush_plugin_output();
    // dup2 leaves descriptor 1 inheritable, as workers need it.
    if (stop_ < 0 || out_ == nullptr || ::dup2(ends[1], STDOUT_FILENO) < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        if (out_ != nullptr) std::fclose(out_);
        if (stop_ >= 0) ::close(stop_);
        out_ = nullptr;
        return;
    }
    ::close(ends[1]);
    // Set only once the switch has worked, and before the thread that reads it starts: -1 tells
    // the destructor there is nothing to undo.
    pipe_ = ends[0];
    thread_ = std::thread([this] { relay(); });
}

PluginOutputRelay::~PluginOutputRelay() {
    if (pipe_ < 0) return;
    flush_plugin_output();
    ::dup2(::fileno(out_), STDOUT_FILENO);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(stop_, &one, sizeof one);
    thread_.join();
    pass_on(true);
    ::close(pipe_);
    ::close(stop_);
    std::fclose(out_);
}

void PluginOutputRelay::relay() noexcept {
    char chunk[1 << 16];
    for (;;) {
        pollfd fds[2] = {{pipe_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;  // interrupted
        // Once stopped, what is already in the pipe is taken, then no more.
        const bool stopping = (fds[1].revents & POLLIN) != 0;
        // The eventfd is not read, so it stays readable and later rounds come here too; an empty
        // pipe then fails the read instead of blocking it.
        if (stopping) ::fcntl(pipe_, F_SETFL, O_NONBLOCK);
        const ssize_t n = (fds[0].revents != 0 || stopping) ? ::read(pipe_, chunk, sizeof chunk) : 0;
        if (n > 0) {
            try {
                pending_.append(chunk, static_cast<size_t>(n));
            } catch (...) {
                pending_.clear();  // out of memory: this part is lost, not the run
            }
            // An unfinished line is held back only until 65536 bytes have gathered, which bounds
            // `pending_`.
            pass_on(pending_.size() >= sizeof chunk);
            continue;
        }
        if (n == 0 || stopping) return;  // every writer gone, or drained
    }
}

void PluginOutputRelay::pass_on(bool all) {
    // With "ab\ncd" pending, `end` is 3: "ab\n" goes out and "cd" waits.
    const size_t end = all ? pending_.size() : pending_.rfind('\n') + 1;  // npos + 1: none
    if (end == 0) return;
    diagnostics_.write_terminal(out_, std::string_view(pending_).substr(0, end));
    pending_.erase(0, end);
}

}  // namespace metahost
