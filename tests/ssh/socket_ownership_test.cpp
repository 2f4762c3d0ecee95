// A client closes its socket exactly once. libssh closes a socket it was given when the peer
// hangs up during the key exchange, and ssh_free() closes it unless ssh_disconnect() let go of
// it first; a second close() would hit whatever file took the number in between (a data
// file being saved, say).

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/ssh/ssh_client.h"
#include "support/fake_clock.h"
#include "ssh_test_support.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(SshClientSocket, ClosedOnceWhateverEndedTheExchange) {
    const struct {
        const char* name;
        bool peerHangsUp;  // the peer goes away during the exchange (else it stays silent)
    } cases[] = {{"silent peer, closed by us", false}, {"peer hung up", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const int ours = pair[0];
        FakeClock clock;
        auto client = SshClient::create(ours, QStringLiteral("127.0.0.1"), 22, QStringLiteral("u"),
                                        clock, SshLimits{});
        Task<HostKeyInfo> exchange = client->keyExchange();
        if (c.peerHangsUp) {
            ::close(pair[1]);
            ASSERT_TRUE(waitUntil([&] { return exchange.isDone(); }));
        }
        settle();
        // Once the socket is closed its number is free, and a file takes it, as the next save
        // on the I/O pool would. After a hang-up libssh has closed it already.
        int file = -1;
        if (c.peerHangsUp) file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        client->close();
        EXPECT_ANY_THROW(waitFor(exchange));
        if (!c.peerHangsUp) file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(file, ours) << "the client's socket is still open";
        client.reset();
        settle();  // the client is deleted from the event loop
        EXPECT_TRUE(isOpen(file)) << "the client closed the file that took its socket's number";
        ::close(file);
        if (!c.peerHangsUp) ::close(pair[1]);
    }
}
