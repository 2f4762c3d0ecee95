// The SOCKS5 handshake byte by byte: what each request is answered with and what it asks
// to open; and one client served over a real socket pair (refusal, time limit).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ssh/ssh_errors.h"
#include "core/tunnels/socks5_handshake.h"
#include "core/tunnels/socks5_server.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Takes ints so that values above 127 can be listed without a narrowing error: 255 becomes the
// byte 0xff whether char is signed or not.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

// Version 5, one method offered, and that method is 0, no authentication. The matching answer
// below is version 5 with method 0 chosen.
const QByteArray kGreeting = bytes({5, 1, 0});
const QByteArray kAccept = bytes({5, 0});

// Ten bytes: version, reply code, a reserved zero, address type 1 (IPv4), then four address bytes
// and two port bytes, all zero.
QByteArray reply(int code) { return bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0}); }

// What one run left behind. connect stays false both when the handshake refused and when the input
// ended before it was complete.
struct Outcome {
    QByteArray answer;
    bool connect = false;
    QString host;
    int port = 0;
};

// Feeds `input` as the handshake asks for it; stops where the input runs out.
Outcome run(const QByteArray& input) {
    Socks5Handshake handshake;
    Outcome outcome;
    qsizetype at = 0;
    // need() falling to 0 means the handshake wants no more. The second condition keeps take()
    // from being handed a short piece. Bytes that were not asked for stay unread and are not
    // reported.
    while (handshake.need() > 0 && at + handshake.need() <= input.size()) {
        const int n = handshake.need();
        outcome.answer += handshake.take(input.mid(at, n));
        at += n;
    }
    outcome.connect = handshake.phase() == Socks5Handshake::Phase::connect;
    outcome.host = handshake.host();
    outcome.port = handshake.port();
    return outcome;
}

// host and port count only where connect is true; the refusals carry "" and 0 as fillers.
struct Case {
    const char* name;
    QByteArray input;
    QByteArray answer;
    bool connect;
    QString host;
    int port;
};

}  // namespace

TEST(Socks5Handshake, ByteTable) {
    const QByteArray longName(255, 'a');
    // Ports are two bytes, high one first: 1, 187 is 1 * 256 + 187 = 443. A wrong version gets no
    // bytes in answer, a greeting without method 0 gets 5, 255, and a refused request gets a full
    // reply after the accept. The address type cases end right after the type byte, so their reply
    // has to come before any address is read.
    const std::vector<Case> cases = {
        {"ipv4", kGreeting + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80}), kAccept, true, "127.0.0.1", 80},
        {"ipv6", kGreeting + bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 187}),
         kAccept, true, "::1", 443},
        {"domain", kGreeting + bytes({5, 1, 0, 3, 9}) + "localhost" + bytes({0x1f, 0x90}), kAccept, true,
         "localhost", 8080},
        {"domain of 255", kGreeting + bytes({5, 1, 0, 3, 255}) + longName + bytes({0, 22}), kAccept, true,
         QString::fromLatin1(longName), 22},
        {"empty domain", kGreeting + bytes({5, 1, 0, 3, 0, 0, 22}), kAccept, true, "", 22},
        {"several methods", bytes({5, 3, 2, 1, 0}) + bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 1}), kAccept, true,
         "10.0.0.1", 1},
        {"bad version", bytes({4, 1, 0}), {}, false, "", 0},
        {"no method 0", bytes({5, 1, 2}), bytes({5, 255}), false, "", 0},
        {"no methods", bytes({5, 0}), bytes({5, 255}), false, "", 0},
        {"bad request version", kGreeting + bytes({4, 1, 0, 1, 127, 0, 0, 1, 0, 80}), kAccept, false, "", 0},
        {"bind", kGreeting + bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), kAccept + reply(7), false, "", 0},
        {"udp associate", kGreeting + bytes({5, 3, 0, 1, 127, 0, 0, 1, 0, 80}), kAccept + reply(7), false, "",
         0},
        {"address type 9", kGreeting + bytes({5, 1, 0, 9}), kAccept + reply(8), false, "", 0},
        {"address type 2", kGreeting + bytes({5, 1, 0, 2}), kAccept + reply(8), false, "", 0},
        {"NUL in name", kGreeting + bytes({5, 1, 0, 3, 3, 'a', 0, 'b', 0, 80}), kAccept + reply(5), false, "",
         0},
        {"newline in name", kGreeting + bytes({5, 1, 0, 3, 3, 'a', '\n', 'b', 0, 80}), kAccept + reply(5),
         false, "", 0},
        {"DEL in name", kGreeting + bytes({5, 1, 0, 3, 2, 'a', 0x7f, 0, 80}), kAccept + reply(5), false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.input);
        // Compared as hex so that a mismatch prints readably, zero bytes included.
        EXPECT_EQ(outcome.answer.toHex().toStdString(), c.answer.toHex().toStdString());
        EXPECT_EQ(outcome.connect, c.connect);
        if (c.connect) {
            EXPECT_EQ(outcome.host, c.host);
            EXPECT_EQ(outcome.port, c.port);
        }
    }
}

TEST(Socks5Handshake, SuccessReplyCarriesZeroAddress) {
    EXPECT_EQ(socksReply(SocksReply::succeeded), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

namespace {

// A connected socket pair: the test plays the client on one end and hands the other to
// serveSocks5. Both ends are non-blocking, because the test and the server share a thread and a
// blocking read would stop the server it waits for.
struct Pair {
    int client = -1;
    int server = -1;
    Pair() {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
        client = fds[0];
        server = fds[1];
    }
    // Closes the client end alone; the server end has been given away by then.
    ~Pair() { ::close(client); }
    // Everything the server side sent until it closed (or `limitMs` passed).
    QByteArray readToEnd(int limitMs = 5000) {
        QByteArray all;
        bool ended = false;
        waitUntil(
            [&] {
                char buffer[512];
                const ssize_t n = ::read(client, buffer, sizeof(buffer));
                if (n > 0) all.append(buffer, n);
                // EAGAIN means nothing has arrived yet, so polling goes on. A read of 0 or another
                // error counts as the end.
                ended = n == 0 || (n < 0 && errno != EAGAIN);
                return ended;
            },
            limitMs);
        // The marker makes a timeout differ from every expected answer, even from the empty one.
        return ended ? all : all + "<open>";
    }
};

}  // namespace

TEST(Socks5Server, UnreachableDestinationGetsReplyFiveThenClose) {
    Pair pair;
    FakeClock clock;
    QString asked;
    SocksOpener opener = [&](QString host, int port) -> Task<std::shared_ptr<SshChannel>> {
        asked = host + u':' + QString::number(port);
        return Task<std::shared_ptr<SshChannel>>::fromError(
            std::make_exception_ptr(SshSocketError(QStringLiteral("refused"))));
    };
    // Greeting and request in one segment.
    const QByteArray input = kGreeting + bytes({5, 1, 0, 3, 4}) + "db.x" + bytes({0x15, 0x38});
    // Written before serving starts, so the request is already waiting behind the greeting when
    // the server first reads. The port bytes 0x15, 0x38 are 21 * 256 + 56 = 5432.
    ASSERT_EQ(::write(pair.client, input.constData(), input.size()), input.size());
    auto served = serveSocks5(pair.server, opener, clock);
    EXPECT_EQ(pair.readToEnd().toHex().toStdString(), (kAccept + reply(5)).toHex().toStdString());
    EXPECT_EQ(asked, QStringLiteral("db.x:5432"));
    waitFor(served);
}

// Time moves only through the fake clock: at 14 seconds the client must still be served, and one
// more second reaches the limit. Being dropped means a close without a single byte of reply.
TEST(Socks5Server, SilentClientIsDroppedAfterFifteenSeconds) {
    Pair pair;
    FakeClock clock;
    bool opened = false;
    SocksOpener opener = [&](QString, int) -> Task<std::shared_ptr<SshChannel>> {
        opened = true;
        return readyTask(std::shared_ptr<SshChannel>());
    };
    auto served = serveSocks5(pair.server, opener, clock);
    // Gives the serving task its turn before the clock moves, so that its time limit counts from
    // zero and not from a later moment.
    settle();
    clock.advance(14s);
    settle();
    EXPECT_FALSE(served.isDone());
    clock.advance(1s);
    EXPECT_EQ(pair.readToEnd(), QByteArray());
    waitFor(served);
    EXPECT_FALSE(opened);
}
