// The tunnel runner against a real sshd with real clients: curl through a local forward and
// through the SOCKS5 proxy, a remote forward reached from the server, half-closed requests,
// busy ports, the all-interfaces question, backpressure and coming back after the link dies.

#include <signal.h>

#include <QCryptographicHash>
#include <QTcpServer>

#include "support/fake_clock.h"
#include "tunnel_test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Builds runners that log in to a test sshd and counts their logins. The count is shared by the
// runners of one test, and the connect function holds this fixture, so a runner must not call it
// after the test is over.
class TunnelTest : public SshTest {
protected:
    std::shared_ptr<TunnelRunner> runnerFor(const Sshd& sshd, Clock& clock = Clock::system(),
                                            TunnelLimits limits = {}) {
        ConnectOptions options = optionsFor(sshd);
        // Kept as a pointer, so a test's own clock has to outlive the runner; the tests declare it
        // first.
        options.clock = &clock;
        return TunnelRunner::create(
            [this, options]() -> Task<std::shared_ptr<SshClient>> {
                // Counted before the login is awaited, so failed attempts count too. The reconnect
                // test relies on this when it waits for a third attempt against a stopped server.
                ++connects;
                co_return (co_await connectSsh(options)).client;
            },
            clock, limits);
    }

    // Polls the status while the event loop runs and returns false if the state is not seen within
    // the limit. A state that comes and goes between two polls can be missed.
    static bool reaches(const std::shared_ptr<TunnelRunner>& runner, const PortForward& forward,
                        TunnelState state, int limitMs = 15000) {
        return waitUntil([&] { return runner->status(forward).state == state; }, limitMs);
    }

    int connects = 0;
};

const QByteArray kBody = "hello from behind the server\n";

}  // namespace

TEST_F(TunnelTest, CurlThroughLocalForward) {
    auto sshd = startSshd();
    ThreadServer http(httpAnswer(kBody));
    auto runner = runnerFor(*sshd);
    // The first port is where the runner listens on this side; the second is the target, which
    // sshd connects to on 127.0.0.1.
    const PortForward forward = forwardOf(ForwardKind::local, freePort(), http.port());
    waitFor(runner->start(forward));
    ASSERT_EQ(runner->status(forward).state, TunnelState::active) << runner->status(forward).message.toStdString();
    EXPECT_EQ(runner->active(), 1);
    EXPECT_TRUE(runner->isRunning(forward));
    for (int i = 0; i < 3; ++i) {
        const ProcessResult result =
            runLive(QStringLiteral("curl"), {"-sS", "--max-time", "20", QStringLiteral("http://127.0.0.1:%1/").arg(forward.l)});
        EXPECT_EQ(result.out.toUtf8(), kBody) << result.err.toStdString();
    }
    EXPECT_EQ(connects, 1);  // one SSH connection for every forwarded one
    waitFor(runner->stop(forward));
    EXPECT_EQ(runner->status(forward).state, TunnelState::stopped);
    EXPECT_EQ(runner->active(), 0);
    const ProcessResult after =
        runLive(QStringLiteral("curl"), {"-sS", "--max-time", "5", QStringLiteral("http://127.0.0.1:%1/").arg(forward.l)});
    EXPECT_NE(after.exitCode, 0);
    waitFor(runner->stopAll());
}

// One dynamic forward serves several destinations, each named by the client in its SOCKS request.
// With --socks5-hostname curl leaves resolving localhost to the far side of the proxy.
TEST_F(TunnelTest, CurlThroughSocksProxy) {
    auto sshd = startSshd();
    ThreadServer http4(httpAnswer(kBody));
    ThreadServer http6(httpAnswer("over six\n"), true);
    auto runner = runnerFor(*sshd);
    // No target is given: forwardOf leaves the host empty and the port 0 for this kind.
    const PortForward socks = forwardOf(ForwardKind::dynamic, freePort());
    waitFor(runner->start(socks));
    ASSERT_EQ(runner->status(socks).state, TunnelState::active) << runner->status(socks).message.toStdString();
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(socks.l);
    struct Case {
        QString url;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("http://127.0.0.1:%1/").arg(http4.port()), kBody},
        {QStringLiteral("http://[::1]:%1/").arg(http6.port()), "over six\n"},
        {QStringLiteral("http://localhost:%1/").arg(http4.port()), kBody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const ProcessResult result =
            runLive(QStringLiteral("curl"), {"-sS", "--max-time", "20", "--socks5-hostname", proxy, c.url});
        EXPECT_EQ(result.out.toUtf8(), c.body) << result.err.toStdString();
    }
    // A destination the server cannot reach: curl hears the refusal.
    const ProcessResult refused = runLive(
        QStringLiteral("curl"), {"-sS", "--max-time", "20", "--socks5-hostname", proxy,
                                 QStringLiteral("http://127.0.0.1:%1/").arg(freePort())});
    EXPECT_NE(refused.exitCode, 0);
    // curl puts the SOCKS reply code into its error text, so this checks that the refusal
    // travelled as reply 5 and was not just a dropped connection.
    EXPECT_TRUE(refused.err.contains(QStringLiteral("(5)"))) << refused.err.toStdString();
    // ... and the SSH connection behind the proxy lives on.
    const ProcessResult again = runLive(QStringLiteral("curl"), {"-sS", "--max-time", "20", "--socks5-hostname",
                                                                 proxy, cases[0].url});
    EXPECT_EQ(again.out.toUtf8(), kBody) << again.err.toStdString();
    EXPECT_EQ(connects, 1);
    waitFor(runner->stopAll());
}

TEST_F(TunnelTest, RemoteForwardReachedFromServer) {
    auto sshd = startSshd();
    ThreadServer http(httpAnswer(kBody));
    auto runner = runnerFor(*sshd);
    // For a remote forward the roles swap: the first port is opened by sshd on the server, and
    // connections to it come back to the target on this side.
    const PortForward forward = forwardOf(ForwardKind::remote, freePort(), http.port());
    waitFor(runner->start(forward));
    ASSERT_EQ(runner->status(forward).state, TunnelState::active) << runner->status(forward).message.toStdString();
    // A separate SSH connection outside the runner. It stays up when the forward stops, so the
    // second curl can show that the port itself is gone.
    auto probe = connect(*sshd);
    const ExecResult result = waitFor(runCommand(
        probe, QStringLiteral("curl -sS --max-time 20 http://127.0.0.1:%1/").arg(forward.l)));
    EXPECT_EQ(result.out, kBody) << result.err.toStdString();
    // The server's port closes with the forward.
    waitFor(runner->stop(forward));
    const ExecResult after = waitFor(runCommand(
        probe, QStringLiteral("curl -sS --max-time 5 http://127.0.0.1:%1/").arg(forward.l)));
    EXPECT_NE(after.exitStatus, 0);
    probe->close();
    waitFor(runner->stopAll());
}

// With -N nc shuts down its sending side once its input ends, and the server answers only after
// seeing that end. The forward therefore has to pass the end on while keeping the other direction
// open; closing both at once would cut off the answer.
TEST_F(TunnelTest, HalfClosedRequestGetsWholeAnswer) {
    auto sshd = startSshd();
    ThreadServer server(answerAfterEnd);
    auto runner = runnerFor(*sshd);
    const PortForward local = forwardOf(ForwardKind::local, freePort(), server.port());
    const PortForward socks = forwardOf(ForwardKind::dynamic, freePort());
    waitFor(runner->start(local));
    waitFor(runner->start(socks));
    ASSERT_EQ(runner->active(), 2);
    // For 5000 bytes the expected answer is "got 5000" and a newline (9 bytes), 300000 times z and
    // a 5-byte tail, 300014 bytes together.
    const QByteArray request(5000, 'q');
    const std::vector<QStringList> clients = {
        {"-N", "127.0.0.1", QString::number(local.l)},
        {"-N", "-X", "5", "-x", QStringLiteral("127.0.0.1:%1").arg(socks.l), "127.0.0.1",
         QString::number(server.port())},
    };
    for (const QStringList& arguments : clients) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const ProcessResult result = runLive(QStringLiteral("nc"), arguments, request);
        // Compared inside EXPECT_TRUE so that a failure prints the size and the first 40
        // characters, not the whole 300000-byte answer.
        EXPECT_TRUE(result.out.toUtf8() == halfCloseAnswer(request.size()))
            << result.out.size() << " bytes: " << result.out.left(40).toStdString() << result.err.toStdString();
    }
    waitFor(runner->stopAll());
}

TEST_F(TunnelTest, TakenPortIsPortBusyWithTheSocketsText) {
    auto sshd = startSshd();
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    auto runner = runnerFor(*sshd);
    const PortForward forward = forwardOf(ForwardKind::local, taken.serverPort(), 22);
    waitFor(runner->start(forward));
    // start() completes even though the port could not be opened; the outcome is read from the
    // status.
    EXPECT_EQ(runner->status(forward).state, TunnelState::portBusy);
    EXPECT_EQ(runner->status(forward).message, QStringLiteral("Address already in use"));
    EXPECT_FALSE(runner->isRunning(forward));
    EXPECT_EQ(connects, 0);  // the port is checked before logging in

    // Two runners (two servers' screens) asking for one port: the second is busy.
    const PortForward shared = forwardOf(ForwardKind::dynamic, freePort());
    auto other = runnerFor(*sshd);
    // The order decides who gets the port: the first start is awaited to its end, so the second
    // runner always finds the port taken.
    waitFor(runner->start(shared));
    waitFor(other->start(shared));
    EXPECT_EQ(runner->status(shared).state, TunnelState::active);
    EXPECT_EQ(other->status(shared).state, TunnelState::portBusy);
    // Stopping what is not running leaves it stopped.
    waitFor(other->stop(shared));
    EXPECT_EQ(other->status(shared).state, TunnelState::stopped);
    waitFor(runner->stopAll());
}

TEST_F(TunnelTest, AllInterfacesAsksOnceOnFirstStart) {
    auto sshd = startSshd();
    auto runner = runnerFor(*sshd);
    int asked = 0;
    bool answer = false;
    std::vector<std::pair<PortForward, bool>> remembered;
    // The first callback is asked and gives its answer as a task; the second is told the answer so
    // that it can be kept. Here it only records it and never sets allOk on the forward, so the
    // later starts without a question show that the runner remembers answers itself.
    runner->setAllInterfacesQuestion(
        [&](PortForward) {
            ++asked;
            return readyTask(answer);
        },
        [&](PortForward forward, bool allowed) { remembered.emplace_back(forward, allowed); });
    // As an import brings it: all interfaces, automatic, never asked.
    const PortForward imported = forwardOf(ForwardKind::dynamic, freePort(), 0, true);
    waitFor(runner->startAll({imported}));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(runner->status(imported).state, TunnelState::stopped);
    EXPECT_FALSE(runner->isRunning(imported));
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_FALSE(remembered[0].second);
    // Refused: the next automatic start does not ask again and stays down.
    waitFor(runner->startAll({imported}));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(runner->isRunning(imported));
    // Started by hand it asks again; allowed, it listens on every interface.
    answer = true;
    // start() asks again after a refusal, while startAll() took the earlier no as final. That is
    // the difference between a user's own request and an automatic start.
    waitFor(runner->start(imported));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(runner->status(imported).state, TunnelState::active);
    QTcpServer probe;
    EXPECT_FALSE(probe.listen(QHostAddress::AnyIPv4, static_cast<quint16>(imported.l)));
    waitFor(runner->stop(imported));
    waitFor(runner->start(imported));
    // The yes outlives a stop: starting the same forward again raises no second question.
    EXPECT_EQ(asked, 2);
    // A forward whose answer is kept, and one on loopback, start without a question.
    PortForward approved = forwardOf(ForwardKind::local, freePort(), 22, true);
    approved.allOk = true;
    waitFor(runner->start(approved));
    waitFor(runner->start(forwardOf(ForwardKind::local, freePort(), 22)));
    EXPECT_EQ(asked, 2);
    // The three are the imported forward, the approved one and the one on loopback.
    EXPECT_EQ(runner->active(), 3);
    waitFor(runner->stopAll());
}

TEST_F(TunnelTest, ForwardsComeBackAfterTheLinkDies) {
    auto sshd = startSshd();
    ThreadServer http(httpAnswer(kBody));
    // Retry pauses pass only when the test advances this clock, so the attempts can be counted
    // exactly. It is declared before the runner, which uses it until the end.
    FakeClock clock;
    auto runner = runnerFor(*sshd, clock);
    const PortForward remote = forwardOf(ForwardKind::remote, freePort(), http.port());
    const PortForward local = forwardOf(ForwardKind::local, freePort(), http.port());
    waitFor(runner->start(remote));
    waitFor(runner->start(local));
    ASSERT_EQ(runner->active(), 2);
    std::vector<TunnelState> seen;
    QObject::connect(runner.get(), &TunnelRunner::changed, [&] {
        // changed may fire for either forward or repeat a state, so a state is recorded only when
        // it differs from the last one. The list then holds the remote forward's transitions in
        // order.
        if (seen.empty() || seen.back() != runner->status(remote).state) seen.push_back(runner->status(remote).state);
    });

    ASSERT_GT(sshd->killConnections(), 0);
    ASSERT_TRUE(reaches(runner, remote, TunnelState::reconnecting));
    // Both forwards share the one SSH connection, so its death takes both down.
    EXPECT_EQ(runner->status(local).state, TunnelState::reconnecting);
    // isRunning() stays true during the pause because the forward is still wanted, while active()
    // counts just those that are up, which is none now.
    EXPECT_TRUE(runner->isRunning(remote));
    EXPECT_EQ(runner->active(), 0);
    EXPECT_EQ(connects, 1);
    clock.advance(400ms);
    settle();
    EXPECT_EQ(connects, 1);  // the first pause is half a second
    // 400 ms and 100 ms make up the 500 ms pause, so the second login starts here and not earlier.
    clock.advance(100ms);
    ASSERT_TRUE(reaches(runner, remote, TunnelState::active)) << runner->status(remote).message.toStdString();
    EXPECT_TRUE(reaches(runner, local, TunnelState::active));
    EXPECT_EQ(connects, 2);
    // Exactly two transitions: an error or stopped state shown in between would make the list
    // longer and fail here.
    EXPECT_EQ(seen, (std::vector{TunnelState::reconnecting, TunnelState::active}));
    // A new connection to the same sshd, to show that the remote port was opened again on the
    // server and carries data, not just that the status says so.
    auto probe = connect(*sshd);
    const ExecResult result = waitFor(runCommand(
        probe, QStringLiteral("curl -sS --max-time 20 http://127.0.0.1:%1/").arg(remote.l)));
    EXPECT_EQ(result.out, kBody) << result.err.toStdString();
    probe->close();

    // While the server is down the pauses grow; stopping cancels the retries.
    sshd->stop();
    // Waiting for this state first matters: advancing the clock before the loss is noticed would
    // use up the time before the pause has begun.
    ASSERT_TRUE(reaches(runner, remote, TunnelState::reconnecting));
    // Half a second is enough again, so the successful reconnect has put the pause back to its
    // first length.
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return connects == 3; }));
    settle();
    waitFor(runner->stop(remote));
    waitFor(runner->stop(local));
    EXPECT_EQ(runner->status(remote).state, TunnelState::stopped);
    const int before = connects;
    // Far longer than the pauses so far, so a retry left behind by stop() would show up as another
    // login.
    clock.advance(30s);
    settle();
    EXPECT_EQ(connects, before);
    waitFor(runner->stopAll());
}

// The target reads nothing, so the data piles up along the way until the client's own sends stop
// making progress. How much the client got rid of by then shows whether the forward holds back or
// goes on buffering.
TEST_F(TunnelTest, FastSenderIsHeldBackByASlowTarget) {
    auto sshd = startSshd();
    std::atomic<bool> release{false};
    // Takes the connection and reads nothing until told.
    ThreadServer sink([&](int socket) {
        while (!release) std::this_thread::sleep_for(10ms);
        // Once released it reads to the end of the stream, so the serving thread can finish.
        char buffer[65536];
        while (::read(socket, buffer, sizeof(buffer)) > 0) {
        }
    });
    auto runner = runnerFor(*sshd);
    const PortForward forward = forwardOf(ForwardKind::local, freePort(), sink.port());
    waitFor(runner->start(forward));
    ASSERT_EQ(runner->status(forward).state, TunnelState::active);

    // Non-blocking because the runner lives on this thread's event loop: a blocking send would
    // stop the very forward that has to take the data.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(forward.l));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const QByteArray block(256 * 1024, 'x');
    qint64 written = 0;
    auto last = std::chrono::steady_clock::now();
    // Write until nothing has moved for a second (or far more than any buffers hold).
    waitUntil(
        [&] {
            // A partial send needs no bookkeeping, since the block is one repeated letter and just
            // the amount matters. Failures, such as a full buffer or a connection not yet made,
            // simply lead to another try. MSG_NOSIGNAL turns a broken connection into an error
            // instead of a signal that ends the process.
            const ssize_t n = ::send(client, block.constData(), block.size(), MSG_NOSIGNAL);
            if (n > 0) {
                written += n;
                last = std::chrono::steady_clock::now();
            }
            // Stops after a second without progress, or past 256 MiB if nothing ever holds the
            // sender back. That cap lies well above the 64 MiB limit checked below, so unlimited
            // buffering fails the test instead of running on.
            return written > (256LL << 20) || std::chrono::steady_clock::now() - last > 1s;
        },
        60000);
    // Socket buffers on both ends and the channel window hold some megabytes; without
    // backpressure the forward would take everything.
    EXPECT_LT(written, 64LL << 20) << written;
    // Lets the serving thread out of its sleep loop, which has no other way to end.
    release = true;
    ::close(client);
    waitFor(runner->stopAll());
}

TEST_F(TunnelTest, SlowReaderGetsEveryByteOfAFastDownload) {
    auto sshd = startSshd();
    // Far more than socket buffers, the channel window and our own backlog hold together, so
    // reading from the channel pauses and resumes many times on the way.
    constexpr qint64 kTotal = 32LL << 20;
    // Each block is computed from its index alone, so the source thread and the expected hash
    // agree without sharing data. As the content differs along the stream, a lost, repeated or
    // swapped piece changes the hash. The unsigned arithmetic wraps around by design.
    auto blockAt = [](qint64 index) {
        QByteArray block(64 * 1024, Qt::Uninitialized);
        quint32 x = static_cast<quint32>(index) * 2654435761u + 1;
        for (auto& byte : block) {
            x = x * 1664525u + 1013904223u;
            byte = static_cast<char>(x >> 24);
        }
        return block;
    };
    QCryptographicHash expected(QCryptographicHash::Sha256);
    // 32 MiB in blocks of 64 KiB makes 512 blocks, hashed in the order the source sends them.
    for (qint64 i = 0; i < kTotal / (64 * 1024); ++i) expected.addData(blockAt(i));
    // Atomic because the source's thread adds to it while the test's thread reads it. A block is
    // added after writeAll() returns, so the count stands still while the source is blocked.
    std::atomic<qint64> sent{0};
    ThreadServer source([&](int socket) {
        for (qint64 i = 0; i < kTotal / (64 * 1024); ++i) {
            writeAll(socket, blockAt(i));
            sent += 64 * 1024;
        }
    });
    auto runner = runnerFor(*sshd);
    const PortForward forward = forwardOf(ForwardKind::local, freePort(), source.port());
    waitFor(runner->start(forward));
    ASSERT_EQ(runner->status(forward).state, TunnelState::active);

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Set before connecting so that the small receive window applies from the start. Little then
    // fits on the client's side and the stall comes soon.
    const int small = 8192;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(forward.l));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));

    // First read nothing until the source stops getting anywhere: every buffer on the way is
    // full and the forward holds the channel back.
    qint64 lastSent = -1;
    auto last = std::chrono::steady_clock::now();
    waitUntil(
        [&] {
            // lastSent starts at -1, so the first pass always counts as progress and the half
            // second is measured from there.
            if (sent != lastSent) {
                lastSent = sent;
                last = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - last > 500ms;
        },
        60000);
    // The client has read nothing yet, so a source that had finished would mean that something on
    // the way had swallowed the whole 32 MiB.
    EXPECT_LT(sent, kTotal);

    // Then read in small sips, one per turn of the event loop, until the end.
    QCryptographicHash received(QCryptographicHash::Sha256);
    qint64 receivedBytes = 0;
    bool ended = false;
    char buffer[4096];
    ASSERT_TRUE(waitUntil(
        [&] {
            // At most 16 reads of 4096 bytes, 64 KiB per turn, so the whole download takes at
            // least 512 turns. Between them the event loop lets the forward refill the socket,
            // which makes it pause and resume.
            for (int sip = 0; sip < 16 && !ended; ++sip) {
                const ssize_t n = ::read(client, buffer, sizeof(buffer));
                if (n > 0) {
                    received.addData(QByteArrayView(buffer, n));
                    receivedBytes += n;
                } else if (n == 0) {
                    ended = true;
                } else {
                    // Usually nothing is there yet; going back to the event loop is what lets more
                    // arrive.
                    break;
                }
            }
            return ended;
        },
        120000))
        << receivedBytes << " of " << kTotal;
    // Checked apart from the hash, so that a failure tells missing or extra bytes from changed
    // ones.
    EXPECT_EQ(receivedBytes, kTotal);
    EXPECT_EQ(received.result(), expected.result());
    ::close(client);
    waitFor(runner->stopAll());
}

TEST_F(TunnelTest, SocksHandshakesAreCapped) {
    auto sshd = startSshd();
    TunnelLimits limits;
    limits.socksHandshakes = 3;
    auto runner = runnerFor(*sshd, Clock::system(), limits);
    const PortForward socks = forwardOf(ForwardKind::dynamic, freePort());
    waitFor(runner->start(socks));
    // These clients connect and send nothing, so each one stays in its handshake and keeps one of
    // the three places.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(socks.l));
        // Holds for the fourth as well: the kernel completes the connection before the runner
        // accepts it, so the refusal shows only afterwards, as a close.
        ASSERT_TRUE(idle.back()->waitForConnected(5000));
    }
    // The fourth is closed at once; the three in their handshake stay.
    EXPECT_TRUE(waitUntil([&] { return idle[3]->state() == QAbstractSocket::UnconnectedState; }, 5000));
    settle();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(idle[i]->state(), QAbstractSocket::ConnectedState) << i;
    // Once one is done another may come.
    idle[0]->abort();
    settle();
    // The condition is never true on purpose: this just runs the event loop for 200 ms, giving the
    // runner time to notice the aborted client and free its place.
    waitUntil([] { return false; }, 200);
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(socks.l));
    ASSERT_TRUE(next.waitForConnected(5000));
    // The length is given because the greeting ends in a zero byte, at which a plain C string
    // would stop.
    next.write(QByteArray("\x05\x01\x00", 3));
    ASSERT_TRUE(waitUntil([&] { return next.bytesAvailable() >= 2; }, 5000));
    EXPECT_EQ(next.readAll(), QByteArray("\x05\x00", 2));
    waitFor(runner->stopAll());
}

TEST_F(TunnelTest, StopAllWhileConnectingClosesTheLateClient) {
    auto sshd = startSshd();
    auto runner = runnerFor(*sshd);
    const PortForward forward = forwardOf(ForwardKind::remote, freePort(), 80);
    // Not awaited, so that stopAll() below arrives while the login is still under way. The state
    // is starting as soon as the call returns.
    auto starting = runner->start(forward);
    EXPECT_EQ(runner->status(forward).state, TunnelState::starting);
    waitFor(runner->stopAll());
    // The interrupted start must still complete; a task left hanging would show here.
    waitFor(starting);
    EXPECT_EQ(runner->status(forward).state, TunnelState::stopped);
    EXPECT_EQ(runner->active(), 0);
    // The server's own view: a login that finishes after stopAll() must be closed too, or its sshd
    // process would remain in this list.
    EXPECT_TRUE(waitUntil([&] { return sshd->connectionPids().isEmpty(); }, 10000));
}
