// How connectSsh reaches a server: address order, races, host keys, jump chains, logins.

#include <QTcpServer>

#include "core/ssh/ssh_errors.h"
#include "support/fake_clock.h"
#include "ssh_test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Accepts TCP connections and never says a word.
class SilentServer {
public:
    explicit SilentServer(const QHostAddress& address, int port = 0) {
        server.listen(address, static_cast<quint16>(port));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto* socket = server.nextPendingConnection()) {
                ++connections;
                sockets.push_back(socket);
            }
        });
    }
    QTcpServer server;
    std::vector<QTcpSocket*> sockets;
    int connections = 0;
};

// Forwards TCP to a target after holding each connection back for a while.
class SlowProxy : public QObject {
public:
    SlowProxy(const QHostAddress& address, int port, int targetPort, int delayMs) {
        server.listen(address, static_cast<quint16>(port));
        QObject::connect(&server, &QTcpServer::newConnection, this, [this, targetPort, delayMs] {
            while (QTcpSocket* in = server.nextPendingConnection()) {
                ++connections;
                auto* out = new QTcpSocket(in);
                QTimer::singleShot(delayMs, in, [in, out, targetPort] {
                    out->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(targetPort));
                    QObject::connect(out, &QTcpSocket::connected, in, [in, out] { out->write(in->readAll()); });
                    QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] {
                        if (out->state() == QAbstractSocket::ConnectedState) out->write(in->readAll());
                    });
                    QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                    QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
                });
                QObject::connect(in, &QTcpSocket::disconnected, this, [this, in] {
                    ++closed;
                    in->deleteLater();
                });
            }
        });
    }
    QTcpServer server;
    int connections = 0;
    int closed = 0;
};

template <class E>
E expectError(Task<Connected>&& task) {
    try {
        waitFor(task);
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
        throw;
    }
    ADD_FAILURE() << "connected, expected an error";
    throw std::runtime_error("no error");
}

}  // namespace

TEST_F(SshTest, TriesAddressesInTurnAndAsksTrustOncePerAddressReached) {
    auto sshd = startSshd();
    ConnectOptions options = optionsFor(*sshd);
    QStringList asked;
    options.onTrust = trustAlways(&asked);
    options.addresses = {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")};  // nothing on .2
    const Connected connected = waitFor(connectSsh(options));
    EXPECT_EQ(connected.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(connected.fingerprint, sshd->hostFingerprint());
    EXPECT_EQ(asked, QStringList{QStringLiteral("127.0.0.1:%1 %2").arg(sshd->port()).arg(sshd->hostFingerprint())});
    connected.client->close();
}

TEST_F(SshTest, PinnedKeyRaceTakesTheFirstAnswerAndClosesTheLateOne) {
    auto sshd = startSshd();
    FakeClock clock;
    // A is slow: a proxy on 127.0.0.2 that holds every connection back for 1.5 s.
    SlowProxy slow(QHostAddress(QStringLiteral("127.0.0.2")), sshd->port(), sshd->port(), 1500);
    ConnectOptions options = optionsFor(*sshd);
    options.clock = &clock;
    options.fingerprint = sshd->hostFingerprint();
    options.addresses = {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")};
    Task<Connected> task = connectSsh(options);
    settle();
    EXPECT_EQ(slow.connections, 1);  // A starts at once
    clock.advance(399ms);
    EXPECT_EQ(sshd->connectionPids().size(), 0);
    clock.advance(1ms);  // B starts 400 ms after A
    const Connected connected = waitFor(task);
    EXPECT_EQ(connected.address, QStringLiteral("127.0.0.1"));
    // A still logs in, later, and is closed at once.
    ASSERT_TRUE(waitUntil([&] { return slow.closed == 1; })) << sshd->log().toStdString();
    EXPECT_TRUE(connected.client->isOpen());
    connected.client->close();
}

TEST_F(SshTest, ChangedHostKeyStopsAtOnceWithBothFingerprints) {
    auto sshd = startSshd();
    FakeClock clock;
    SilentServer other(QHostAddress(QStringLiteral("127.0.0.2")), sshd->port());
    ConnectOptions options = optionsFor(*sshd);
    options.clock = &clock;
    const QString pinned = QStringLiteral("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    options.fingerprint = pinned;
    options.addresses = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
    Task<Connected> task = connectSsh(options);
    const auto error = expectError<HostKeyMismatch>(std::move(task));
    EXPECT_EQ(error.expected(), pinned);
    EXPECT_EQ(error.presented(), sshd->hostFingerprint());
    clock.advance(2s);
    settle();
    EXPECT_EQ(other.connections, 0);  // the second address was never tried
}

TEST_F(SshTest, NoTrustCallbackAndNoPinMeansDeclined) {
    auto sshd = startSshd();
    ConnectOptions options = optionsFor(*sshd);
    options.onTrust = nullptr;
    expectError<TrustDeclined>(connectSsh(options));
    options.onTrust = [](QString, QString, QString, QString) { return readyTask(std::optional<bool>()); };
    expectError<TrustDeclined>(connectSsh(options));
}

TEST_F(SshTest, NoAddressesIsAStateError) {
    ConnectOptions options;
    const auto error = expectError<SshStateError>(connectSsh(options));
    EXPECT_EQ(error.message(), QStringLiteral("No server addresses"));
}

TEST_F(SshTest, SilentServerHitsTheHandshakeLimit) {
    FakeClock clock;
    SilentServer silent(QHostAddress::LocalHost);
    ConnectOptions options;
    options.addresses = {QStringLiteral("127.0.0.1")};
    options.port = silent.server.serverPort();
    options.user = QStringLiteral("root");
    options.clock = &clock;
    Task<Connected> task = connectSsh(options);
    ASSERT_TRUE(waitUntil([&] { return silent.connections == 1; }));
    clock.advance(89s);
    EXPECT_FALSE(task.isDone());
    clock.advance(1s);  // 90 s with no pinned key
    const auto error = expectError<SshHandshakeError>(std::move(task));
    EXPECT_EQ(error.message(), QStringLiteral("Handshake timed out"));

    options.fingerprint = QStringLiteral("SHA256:x");  // pinned: 8 s
    Task<Connected> pinned = connectSsh(options);
    ASSERT_TRUE(waitUntil([&] { return silent.connections == 2; }));
    clock.advance(8s);
    expectError<SshHandshakeError>(std::move(pinned));
}

TEST_F(SshTest, ClosedPortIsASocketError) {
    ConnectOptions options;
    options.addresses = {QStringLiteral("127.0.0.1")};
    options.port = freePort();
    options.user = QStringLiteral("root");
    expectError<SshSocketError>(connectSsh(options));
    options.addresses = {QStringLiteral("no-such-host.invalid")};
    expectError<SshSocketError>(connectSsh(options));
}

TEST_F(SshTest, ThreeHopChainConnectsFarthestFirstAndClosesDownTheChain) {
    auto a = startSshd();
    auto b = startSshd();
    auto c = startSshd();
    QStringList asked;
    auto hop = [&](const Sshd& sshd, const QString& name) {
        auto options = std::make_shared<ConnectOptions>(optionsFor(sshd));
        options->label = name;
        options->onTrust = [&asked](QString, QString, QString label, QString) {
            asked << label;
            return readyTask(std::optional<bool>(true));
        };
        return options;
    };
    auto optionsC = hop(*c, QStringLiteral("C"));
    auto optionsB = hop(*b, QStringLiteral("B"));
    optionsB->via = optionsC;
    auto optionsA = hop(*a, QStringLiteral("A"));
    optionsA->via = optionsB;

    const Connected connected = waitFor(connectSsh(*optionsA));
    EXPECT_EQ(asked, (QStringList{"C", "B", "A"}));
    const ExecResult result = waitFor(runCommand(connected.client, QStringLiteral("echo through three hops")));
    EXPECT_EQ(result.out, QByteArray("through three hops\n"));
    EXPECT_EQ(c->connectionPids().size(), 1);
    EXPECT_EQ(b->connectionPids().size(), 1);

    connected.client->close();
    EXPECT_TRUE(waitUntil([&] { return b->connectionPids().isEmpty() && c->connectionPids().isEmpty(); }));
}

TEST_F(SshTest, JumpHostGoesWhenTheTargetConnectionIsLost) {
    auto target = startSshd();
    auto jump = startSshd();
    ConnectOptions options = optionsFor(*target);
    options.via = std::make_shared<ConnectOptions>(optionsFor(*jump));
    const Connected connected = waitFor(connectSsh(options));
    ASSERT_EQ(jump->connectionPids().size(), 1);
    target->killConnections();
    ASSERT_TRUE(waitUntil([&] { return !connected.client->isOpen(); }));
    EXPECT_TRUE(waitUntil([&] { return jump->connectionPids().isEmpty(); }));
}

TEST_F(SshTest, RefusedPasswordEndsWithTheServersRefusal) {
    if (!Sshd::ensurePasswordUser()) GTEST_SKIP() << "cannot make the password user";
    SshdOptions serverOptions;
    serverOptions.passwordLogin = true;
    auto sshd = startSshd(serverOptions);
    SilentServer second(QHostAddress(QStringLiteral("127.0.0.2")), sshd->port());
    ConnectOptions options = optionsFor(*sshd);
    options.user = Sshd::passwordUser();
    options.identities.reset();
    options.password = QStringLiteral("wrong password");
    options.addresses = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
    expectError<SshAuthRefused>(connectSsh(options));
    EXPECT_EQ(second.connections, 0);

    options.password = Sshd::password();
    const Connected connected = waitFor(connectSsh(options));
    EXPECT_EQ(waitFor(runCommand(connected.client, QStringLiteral("id -un"))).out,
              (Sshd::passwordUser() + u'\n').toUtf8());
}

TEST_F(SshTest, KeyboardInteractiveOnlyServerTakesTheSavedPassword) {
    if (!Sshd::ensurePasswordUser()) GTEST_SKIP() << "cannot make the password user";
    SshdOptions serverOptions;
    serverOptions.keyboardInteractiveOnly = true;
    auto sshd = startSshd(serverOptions);
    ConnectOptions options = optionsFor(*sshd);
    options.user = Sshd::passwordUser();
    options.identities.reset();
    int asked = 0;
    options.onPassword = [&asked] {
        ++asked;
        return readyTask(std::optional<QString>(Sshd::password()));
    };
    const Connected connected = waitFor(connectSsh(options));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(waitFor(runCommand(connected.client, QStringLiteral("echo in"))).out, QByteArray("in\n"))
        << sshd->log().toStdString();

    options.onPassword = [] { return readyTask(std::optional<QString>(QStringLiteral("nope"))); };
    expectError<SshAuthRefused>(connectSsh(options));
}

TEST_F(SshTest, LoginThatTakesTooLongIsAbortedAndThatErrorIsKept) {
    if (!Sshd::ensurePasswordUser()) GTEST_SKIP() << "cannot make the password user";
    SshdOptions serverOptions;
    serverOptions.passwordLogin = true;
    auto sshd = startSshd(serverOptions);
    FakeClock clock;
    ConnectOptions options = optionsFor(*sshd);
    options.clock = &clock;
    options.user = Sshd::passwordUser();
    options.identities.reset();
    Promise<std::optional<QString>> never;  // the password never comes
    bool asked = false;
    options.onPassword = [never, &asked] {
        asked = true;
        return never.task();
    };
    // The second address refuses the connection: its error must not replace the abort.
    options.addresses = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
    Task<Connected> task = connectSsh(options);
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    clock.advance(std::chrono::milliseconds(15999));
    EXPECT_FALSE(task.isDone());
    clock.advance(std::chrono::milliseconds(1));
    const auto error = expectError<SshAuthAborted>(std::move(task));
    EXPECT_EQ(error.message(), QStringLiteral("Authentication timed out"));
}
