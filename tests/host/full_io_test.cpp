// The descriptor helpers: a read gathers what arrives in pieces up to the end
// of the file, and a write reports a peer that is gone instead of raising
// SIGPIPE.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "host/full_io.h"

namespace {

TEST(FullIo, ReadGathersPiecesAndStopsAtTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (const std::string piece : {"first ", "second ", "third"}) {
            EXPECT_TRUE(host::write_full(fds[1], piece.data(), piece.size()));
        }
        ::close(fds[1]);
    });
    char buffer[64] = {};
    const ssize_t n = host::read_full(fds[0], buffer, sizeof buffer);
    writer.join();
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "first second third");
    EXPECT_EQ(host::read_full(fds[0], buffer, sizeof buffer), 0) << "at the end nothing more comes";
    ::close(fds[0]);
}

TEST(FullIo, WritesToAPeerThatIsGoneFail) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::close(sv[1]);
    EXPECT_FALSE(host::send_full(sv[0], "x", 1));  // no SIGPIPE: the test process lives on
    EXPECT_EQ(errno, EPIPE);
    ::close(sv[0]);
    char byte = 0;
    EXPECT_EQ(host::read_full(-1, &byte, 1), -1);
}

}  // namespace
