// One connection to a real sshd and what runs over it: exec, shells with a terminal,
// forwarded connections both ways, subsystems, keep-alives, and the end of it all.

#include <signal.h>

#include <QCryptographicHash>
#include <QRandomGenerator>

#include "support/fake_clock.h"
#include "ssh_test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

TEST_F(SshTest, ExecWithoutTerminal) {
    auto sshd = startSshd();
    auto client = connect(*sshd);
    // The cat ends only when its input does, so runCommand has to send end of file after the given
    // bytes; otherwise the echo and the exit would never run. With no terminal, output and errors
    // arrive separately.
    const ExecResult result = waitFor(runCommand(client, QStringLiteral("cat; echo oops >&2; exit 3"),
                                                 QByteArray("hello\nworld\n")));
    EXPECT_EQ(result.out, QByteArray("hello\nworld\n"));
    EXPECT_EQ(result.err, QByteArray("oops\n"));
    EXPECT_EQ(result.exitStatus, 3);
    client->close();
}

TEST_F(SshTest, ShellWithTerminalSizeAndWindowChange) {
    auto sshd = startSshd();
    auto client = connect(*sshd);
    // The read holds the command between the two size reports, so the window can be changed in the
    // meantime. PtyRequest takes columns first, while stty prints rows first: 100 by 30 shows up
    // as "30 100".
    auto channel = waitFor(client->openExec(QStringLiteral("stty size; echo $TERM; read line; stty size; exit 7"),
                                            PtyRequest{100, 30}));
    QByteArray output;
    QObject::connect(channel.get(), &SshChannel::stdoutData, [&](const QByteArray& d) { output += d; });
    channel->start();
    // The terminal type is printed after the first size, so once it has arrived the size must be
    // there as well.
    ASSERT_TRUE(waitUntil([&] { return output.contains("xterm-256color"); })) << output.toStdString();
    EXPECT_TRUE(output.contains("30 100"));
    // Sent before the line that releases the read, so the second stty sees the new size. The
    // terminal turns the carriage return into the newline that read waits for.
    channel->changePtySize(120, 40);
    channel->write("go\r");
    ASSERT_TRUE(waitUntil([&] { return output.contains("40 120"); })) << output.toStdString();
    ASSERT_TRUE(waitUntil([&] { return channel->exitStatus().has_value(); }));
    EXPECT_EQ(channel->exitStatus(), 7);

    auto shell = waitFor(client->openShell(PtyRequest{}));
    QByteArray shellOutput;
    QObject::connect(shell.get(), &SshChannel::stdoutData, [&](const QByteArray& d) { shellOutput += d; });
    shell->start();
    // The terminal may echo the typed command, but that text holds the unevaluated sum. Only the
    // shell's own output can contain marker-42.
    shell->write("echo marker-$((6*7)); exit 5\n");
    // sshd may send the exit status before the last output it reads from the terminal, so the
    // output is complete only once the channel has closed.
    ASSERT_TRUE(waitUntil([&] { return !shell->isOpen(); })) << shellOutput.toStdString();
    EXPECT_TRUE(shellOutput.contains("marker-42")) << shellOutput.toStdString();
    EXPECT_EQ(shell->exitStatus(), 5);
}

TEST_F(SshTest, FullWindowLosesNoBytes) {
    auto sshd = startSshd();
    auto client = connect(*sshd);
    auto channel = waitFor(client->openExec(QStringLiteral("cat")));
    // Running hashes compare the two streams without keeping 64 MiB of each, and also catch bytes
    // that are changed or out of order, which a count would miss.
    QCryptographicHash sent(QCryptographicHash::Sha256), received(QCryptographicHash::Sha256);
    qint64 receivedBytes = 0;
    QObject::connect(channel.get(), &SshChannel::stdoutData, [&](const QByteArray& d) {
        received.addData(d);
        receivedBytes += d.size();
    });
    constexpr qint64 kTotal = 64LL << 20;
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 queued = 0;
    // Tops the queue up in blocks of 1 MiB while less than 4 MiB is pending, then returns; each
    // drained signal calls it again. The total is 64 blocks, so the loop ends on exactly that
    // amount.
    auto feed = [&] {
        // Keep a few megabytes queued so the peer's window is the limit, not us.
        while (queued < kTotal && channel->pendingWriteBytes() < (4 << 20)) {
            for (auto& byte : block) byte = static_cast<char>(QRandomGenerator::global()->generate());
            sent.addData(block);
            channel->write(block);
            queued += block.size();
        }
        // End of file lets cat exit, which closes the channel. Without it the second wait below
        // would run out.
        if (queued >= kTotal) channel->sendEof();
    };
    QObject::connect(channel.get(), &SshChannel::drained, feed);
    channel->start();
    // The first round is started by hand, as nothing has been queued yet that could drain.
    feed();
    // A channel that closes early also ends this wait, so a broken transfer fails at the byte
    // count and not after two minutes.
    ASSERT_TRUE(waitUntil([&] { return !channel->isOpen() || receivedBytes >= kTotal; }, 120000));
    ASSERT_TRUE(waitUntil([&] { return !channel->isOpen(); }, 30000));
    EXPECT_EQ(receivedBytes, kTotal);
    EXPECT_EQ(received.result(), sent.result());
}

TEST_F(SshTest, ForwardedConnectionsBothWays) {
    auto sshd = startSshd();
    auto client = connect(*sshd);
    EchoServer echo;

    // direct-tcpip: through the server to our echo server.
    auto direct = waitFor(client->openDirectTcpip(QStringLiteral("127.0.0.1"), echo.port()));
    QByteArray back;
    QObject::connect(direct.get(), &SshChannel::stdoutData, [&](const QByteArray& d) { back += d; });
    direct->start();
    direct->write("ping through the tunnel");
    // The echo may come back in several pieces, so they are gathered until the whole text is
    // there.
    ASSERT_TRUE(waitUntil([&] { return back == "ping through the tunnel"; })) << back.toStdString();
    direct->close();

    // tcpip-forward: the server listens, connections come back to us.
    int accepted = 0;
    client->setForwardHandler([&](std::shared_ptr<SshChannel> channel, int, QString, int) {
        ++accepted;
        // The lambda holds a raw pointer because a shared one, stored in the channel's own
        // connection, would keep the channel alive for good. With the channel as context, the
        // connection goes when the channel does.
        QObject::connect(channel.get(), &SshChannel::stdoutData, channel.get(),
                         [raw = channel.get()](const QByteArray& d) { raw->write(d.toUpper()); });
        channel->start();
        // Holds a reference to the channel after the handler has returned, so it can go on
        // answering.
        static std::vector<std::shared_ptr<SshChannel>> keep;
        keep.push_back(channel);
    });
    // Port 0 lets the server choose; the result is the port it really listens on, needed both to
    // connect and to cancel.
    const int port = waitFor(client->listenForward(QStringLiteral("127.0.0.1"), 0));
    ASSERT_GT(port, 0);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write("shout");
    ASSERT_TRUE(waitUntil([&] { return socket.bytesAvailable() >= 5; })) << sshd->log().toStdString();
    EXPECT_EQ(socket.readAll(), QByteArray("SHOUT"));
    EXPECT_EQ(accepted, 1);

    waitFor(client->cancelForward(QStringLiteral("127.0.0.1"), port));
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // A refused attempt falls back to the unconnected state. If the server were still listening,
    // the socket would connect and this wait would run out.
    EXPECT_TRUE(waitUntil([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(SshTest, KeepAlivesAndRemoteForwardsShareOneQueue) {
    auto sshd = startSshd();
    auto client = connect(*sshd);
    // Issued back to back: libssh alone would answer the second with the first's reply.
    std::vector<Task<void>> alive;
    // Replies to global requests carry no id and can only be matched by order. The forward is
    // placed between two groups of five, so its reply, the sixth, is the one with the port; a
    // mix-up would give that to a keep-alive.
    for (int i = 0; i < 5; ++i) alive.push_back(client->keepAlive());
    Task<int> forward = client->listenForward(QStringLiteral("127.0.0.1"), 0);
    for (int i = 0; i < 5; ++i) alive.push_back(client->keepAlive());
    for (auto& task : alive) EXPECT_NO_THROW(waitFor(task));
    EXPECT_GT(waitFor(forward), 0);
}

TEST_F(SshTest, SftpSubsystemSpeaks) {
    auto sshd = startSshd();
    auto client = connect(*sshd);
    auto channel = waitFor(client->openSubsystem(QStringLiteral("sftp")));
    QByteArray reply;
    QObject::connect(channel.get(), &SshChannel::stdoutData, [&](const QByteArray& d) { reply += d; });
    channel->start();
    // SSH_FXP_INIT, version 3: length 5, type 1, version 3.
    channel->write(QByteArray::fromHex("000000050100000003"));
    // Nine bytes cover the length (4), the type (1) and the version (4). Extensions may follow, so
    // the reply can be longer; the type is at index 4 and the version starts at 5.
    ASSERT_TRUE(waitUntil([&] { return reply.size() >= 9; }));
    EXPECT_EQ(static_cast<unsigned char>(reply[4]), 2u);  // SSH_FXP_VERSION
    EXPECT_EQ(reply.mid(5, 4), QByteArray::fromHex("00000003"));
}

TEST_F(SshTest, ClosingTheClientEndsItsChannelsWithAnError) {
    auto sshd = startSshd();
    auto client = connect(*sshd);
    auto channel = waitFor(client->openExec(QStringLiteral("sleep 30")));
    // The starting text tells a signal that never came from one with an empty reason.
    QString reason = QStringLiteral("(none)");
    QObject::connect(channel.get(), &SshChannel::closed, [&](const QString& error) { reason = error; });
    client->close();
    // Checked without waiting: the channel's closed signal has to be sent from within close().
    EXPECT_EQ(reason, QStringLiteral("connection closed"));
    EXPECT_FALSE(channel->isOpen());
    EXPECT_THROW(waitFor(client->openExec(QStringLiteral("true"))), SshStateError);
}

TEST_F(SshTest, LostConnectionEndsChannelsAndClient) {
    auto sshd = startSshd();
    auto client = connect(*sshd);
    auto channel = waitFor(client->openExec(QStringLiteral("sleep 30")));
    QString reason;
    QObject::connect(channel.get(), &SshChannel::closed, [&](const QString& error) { reason = error; });
    QString clientReason;
    QObject::connect(client.get(), &SshClient::closed, [&](const QString& r) { clientReason = r; });
    // The server's processes are killed and the client isn't told, so it must notice the loss by
    // itself. Both the channel and the client have to give a reason, whatever its wording.
    ASSERT_GT(sshd->killConnections(), 0);
    ASSERT_TRUE(waitUntil([&] { return !client->isOpen(); }));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(clientReason.isEmpty());
}

TEST_F(SshTest, KeepAliveLeftUnansweredForAnIntervalEndsTheConnection) {
    auto sshd = startSshd();
    // The options hold only a pointer to the clock. It is declared before the client so that it
    // outlives it.
    FakeClock clock;
    ConnectOptions options = optionsFor(*sshd);
    options.clock = &clock;
    auto client = waitFor(connectSsh(options)).client;
    // Quiet but alive: every keep-alive is answered before the next one is due.
    for (int i = 0; i < 3; ++i) {
        // Replies come in order, so an answer to this keep-alive means that any sent earlier by
        // the timer has been answered too. That leaves nothing pending when the clock moves on.
        waitFor(client->keepAlive());
        clock.advance(10s);
    }
    waitFor(client->keepAlive());
    ASSERT_TRUE(client->isOpen());

    // The server freezes; TCP alone would keep the socket for many minutes.
    ASSERT_GT(sshd->signalConnections(SIGSTOP), 0);
    clock.advance(10s);  // a keep-alive goes out
    settle();
    EXPECT_TRUE(client->isOpen());
    clock.advance(10s);  // still unanswered, and not a byte came in meanwhile
    ASSERT_TRUE(waitUntil([&] { return !client->isOpen(); }));
    EXPECT_EQ(client->closeReason(), QStringLiteral("no answer to keep-alive"));
}
