// How connectSsh reaches a server: address order, races, host keys, jump chains, logins.

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>

#include "core/ssh/ssh_errors.h"
#include "support/fake_clock.h"
#include "support/run_process.h"
#include "ssh_test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Accepts TCP connections and never says a word.
class SilentServer {
public:
    // Port 0 lets the system pick a free port, which the test then reads from server.serverPort().
    explicit SilentServer(const QHostAddress& address, int port = 0) {
        server.listen(address, static_cast<quint16>(port));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is drained. The
            // sockets remain children of the QTcpServer: the vector only borrows them, and nothing
            // here closes them before the server goes.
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
    // The delay runs on a Qt timer, so it passes in real time even in a test that drives
    // connectSsh with a FakeClock.
    SlowProxy(const QHostAddress& address, int port, int targetPort, int delayMs) {
        server.listen(address, static_cast<quint16>(port));
        QObject::connect(&server, &QTcpServer::newConnection, this, [this, targetPort, delayMs] {
            while (QTcpSocket* in = server.nextPendingConnection()) {
                ++connections;
                // As a child of the incoming socket, the outgoing one is deleted along with it.
                auto* out = new QTcpSocket(in);
                // With the incoming socket as context, the timer does nothing if that socket has
                // been deleted before the delay is over.
                QTimer::singleShot(delayMs, in, [in, out, targetPort] {
                    out->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(targetPort));
                    // What the client sent during the delay has waited in the incoming socket's
                    // buffer and is passed on in one go here.
                    QObject::connect(out, &QTcpSocket::connected, in, [in, out] { out->write(in->readAll()); });
                    // Data that arrives before the target is connected is left in the buffer for
                    // the connected handler above; writing it now would lose it.
                    QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] {
                        if (out->state() == QAbstractSocket::ConnectedState) out->write(in->readAll());
                    });
                    QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                    QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
                });
                // Counts connections whose client side has ended, whichever end hung up first: a
                // hang-up by the target is passed on to this socket by the connection made after
                // the delay.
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

// Runs the task to its end and returns a copy of the expected exception, so the caller can check
// its fields. Any other outcome records a failure and throws, which ends the test body: there is
// no E to hand back.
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

// Gives the calling thread (the one libssh runs on) a mount namespace of its own for as
// long as it lives, so a test can put files where libssh looks without touching the real
// ones: libssh finds the home folder through the password database, not $HOME.
class PrivateMounts {
public:
    PrivateMounts() {
        // Both handles are taken before unshare, since they are the way back for the destructor.
        // Namespaces belong to a thread, hence thread-self: /proc/self would name the main
        // thread's.
        original_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // unshare needs privileges. When it fails, entered_ and ok_ stay false and the destructor
        // just closes the handles.
        if (original_ < 0 || cwd_ < 0 || ::unshare(CLONE_NEWNS) != 0) return;
        entered_ = true;
        // The new namespace starts as a copy whose mounts may still be shared with the original.
        // Making the whole tree private keeps later bind mounts from spreading back to the real
        // system.
        ok_ = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    ~PrivateMounts() {
        // Joining a mount namespace moves the thread's working folder to that namespace's root, so
        // the folder saved at the start is restored afterwards; relative paths in later tests
        // would otherwise point elsewhere.
        if (entered_) {
            ::setns(original_, CLONE_NEWNS);
            if (::fchdir(cwd_) != 0) ADD_FAILURE() << "could not go back to the working folder";
        }
        if (original_ >= 0) ::close(original_);
        if (cwd_ >= 0) ::close(cwd_);
    }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    bool ok() const { return ok_; }
    // Covers one existing folder with another. The real contents are hidden, not changed, and
    // there is no matching unmount: the mount disappears with the namespace.
    bool bind(const QString& folder, const QString& over) {
        return ::mount(folder.toLocal8Bit().constData(), over.toLocal8Bit().constData(), nullptr, MS_BIND,
                       nullptr) == 0;
    }

private:
    int original_ = -1;
    int cwd_ = -1;
    // Kept apart from ok_: if the namespace was entered but its mounts could not be made private,
    // the destructor must still go back.
    bool entered_ = false;
    bool ok_ = false;
};

// Looks up the effective user, as $HOME may say something else. Empty when the user has no entry,
// which the caller has to check.
QString passwdHome() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_dir) : QString();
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

// Two clocks are at work: the stagger between addresses follows the FakeClock, while the proxy's
// delay follows real time.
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
    // The proxy is still holding A back, so a connection process at the server now could only be
    // B's.
    EXPECT_EQ(sshd->connectionPids().size(), 0);
    clock.advance(1ms);  // B starts 400 ms after A
    const Connected connected = waitFor(task);
    EXPECT_EQ(connected.address, QStringLiteral("127.0.0.1"));
    // A still logs in, later, and is closed at once.
    ASSERT_TRUE(waitUntil([&] { return slow.closed == 1; })) << sshd->log().toStdString();
    // Closing the late connection must leave the winner alone.
    EXPECT_TRUE(connected.client->isOpen());
    connected.client->close();
}

TEST_F(SshTest, ChangedHostKeyStopsAtOnceWithBothFingerprints) {
    auto sshd = startSshd();
    FakeClock clock;
    // It listens on the same port as the real server because options carry a single port for all
    // addresses. A second attempt would therefore land here and be counted.
    SilentServer other(QHostAddress(QStringLiteral("127.0.0.2")), sshd->port());
    ConnectOptions options = optionsFor(*sshd);
    options.clock = &clock;
    // Has the form of a fingerprint but differs from the one this server presents.
    const QString pinned = QStringLiteral("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    options.fingerprint = pinned;
    options.addresses = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
    Task<Connected> task = connectSsh(options);
    const auto error = expectError<HostKeyMismatch>(std::move(task));
    EXPECT_EQ(error.expected(), pinned);
    EXPECT_EQ(error.presented(), sshd->hostFingerprint());
    // Well past the 400 ms after which a race starts its next address, so an attempt that was
    // still scheduled would show up.
    clock.advance(2s);
    settle();
    EXPECT_EQ(other.connections, 0);  // the second address was never tried
}

TEST_F(SshTest, KnownHostsFilesDoNotChangeWhichHostKeyTheServerShows) {
    // A server with an ed25519 and an ECDSA key, pinned by its ed25519 key, and a known_hosts
    // file (the user's or the system's) that lists its ECDSA key.
    TempDir keys;
    const QString ecdsa = keys.file(QStringLiteral("host_ecdsa"));
    ASSERT_EQ(runProcess(QStringLiteral("ssh-keygen"), {"-q", "-t", "ecdsa", "-N", "", "-f", ecdsa}).exitCode, 0);
    SshdOptions serverOptions;
    // Adds a second host key beside the one the fixture sets up, so the server has a choice of
    // which to show.
    serverOptions.extraConfig = QStringLiteral("HostKey ") + ecdsa;
    auto sshd = startSshd(serverOptions);
    // A .pub file reads "type base64 comment"; the first two fields are what a known_hosts line
    // needs after the host.
    const QStringList publicKey = QString::fromStdString(readFile(ecdsa + ".pub")).split(u' ');
    ASSERT_GE(publicKey.size(), 2);
    // On a port other than 22 a known_hosts entry has to name the host as [address]:port, or it
    // would not match and the test would prove nothing.
    const QString line =
        QStringLiteral("[127.0.0.1]:%1 %2 %3\n").arg(sshd->port()).arg(publicKey[0], publicKey[1]);

    struct Case {
        const char* name;
        QString folder;  // replaced by a folder of the test
        QString file;    // inside it
    };
    const Case cases[] = {
        {"user's known_hosts", passwdHome(), QStringLiteral(".ssh/known_hosts")},
        {"system's known_hosts", QStringLiteral("/etc/ssh"), QStringLiteral("ssh_known_hosts")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.folder.isEmpty());
        TempDir files;
        // For the user's case this creates .ssh inside the temporary folder; for the system's case
        // the file sits directly in it.
        QDir().mkpath(QFileInfo(files.file(c.file)).path());
        writeFile(files.file(c.file), line.toStdString());
        // Declared after `files`, so it is destroyed first and the namespace is left before the
        // folder under the mount is removed. The server was started earlier and keeps seeing the
        // real folders.
        PrivateMounts mounts;
        // Skipping ends the whole test, not just this case.
        if (!mounts.ok()) GTEST_SKIP() << "cannot make a mount namespace";
        ASSERT_TRUE(mounts.bind(files.path(), c.folder));

        ConnectOptions options = optionsFor(*sshd);
        options.fingerprint = sshd->hostFingerprint();  // the ed25519 key
        // Caught here so that a failure in the first case is reported under its trace name and the
        // second case still runs.
        try {
            const Connected connected = waitFor(connectSsh(options));
            EXPECT_EQ(connected.fingerprint, sshd->hostFingerprint());
            connected.client->close();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "did not connect: " << e.what();
        }
    }
}

// A missing callback and a callback that answers with an empty optional must end the same way. The
// empty optional means no answer, which is not the same value as false.
TEST_F(SshTest, NoTrustCallbackAndNoPinMeansDeclined) {
    auto sshd = startSshd();
    ConnectOptions options = optionsFor(*sshd);
    options.onTrust = nullptr;
    expectError<TrustDeclined>(connectSsh(options));
    options.onTrust = [](QString, QString, QString, QString) { return readyTask(std::optional<bool>()); };
    expectError<TrustDeclined>(connectSsh(options));
}

TEST_F(NoSshdTest, NoAddressesIsAStateError) {
    ConnectOptions options;
    const auto error = expectError<SshStateError>(connectSsh(options));
    EXPECT_EQ(error.message(), QStringLiteral("No server addresses"));
}

TEST_F(NoSshdTest, SilentServerHitsTheHandshakeLimit) {
    FakeClock clock;
    SilentServer silent(QHostAddress::LocalHost);
    ConnectOptions options;
    options.addresses = {QStringLiteral("127.0.0.1")};
    options.port = silent.server.serverPort();
    options.user = QStringLiteral("root");
    options.clock = &clock;
    Task<Connected> task = connectSsh(options);
    // TCP succeeds, so from here on the handshake is what is being waited for.
    ASSERT_TRUE(waitUntil([&] { return silent.connections == 1; }));
    // 89 s must not end the attempt and one more second must, which pins the limit at exactly 90
    // s.
    clock.advance(89s);
    EXPECT_FALSE(task.isDone());
    clock.advance(1s);  // 90 s with no pinned key
    const auto error = expectError<SshHandshakeError>(std::move(task));
    EXPECT_EQ(error.message(), QStringLiteral("Handshake timed out"));

    // The server never presents a key, so this value is not compared with anything; that a pin is
    // set is what shortens the limit.
    options.fingerprint = QStringLiteral("SHA256:x");  // pinned: 8 s
    Task<Connected> pinned = connectSsh(options);
    // The counter runs on from the first attempt, hence 2.
    ASSERT_TRUE(waitUntil([&] { return silent.connections == 2; }));
    clock.advance(8s);
    expectError<SshHandshakeError>(std::move(pinned));
}

TEST_F(NoSshdTest, ClosedPortIsASocketError) {
    ConnectOptions options;
    options.addresses = {QStringLiteral("127.0.0.1")};
    options.port = freePort();
    options.user = QStringLiteral("root");
    expectError<SshSocketError>(connectSsh(options));
    // Names go through the resolver too; tests stay on this machine: `localhost` comes
    // from /etc/hosts, and an empty name fails inside Qt before any query is sent.
    options.addresses = {QStringLiteral("localhost")};
    expectError<SshSocketError>(connectSsh(options));
    options.addresses = {QString()};
    // The message ends after the colon and space because the name it would quote is empty.
    EXPECT_EQ(expectError<SshSocketError>(connectSsh(options)).message(), QStringLiteral("Host not found: "));
}

TEST_F(SshTest, ThreeHopChainConnectsFarthestFirstAndClosesDownTheChain) {
    auto a = startSshd();
    auto b = startSshd();
    auto c = startSshd();
    QStringList asked;
    // Returns a shared pointer because `via` takes one. The trust callback notes the label, its
    // third argument, so the order of the questions shows the order in which hops were reached.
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
    // A goes via B and B goes via C, so C has to be connected first and A last.
    optionsA->via = optionsB;

    const Connected connected = waitFor(connectSsh(*optionsA));
    EXPECT_EQ(asked, (QStringList{"C", "B", "A"}));
    // The command's output has to come back through both tunnels, which shows that the chain
    // carries data and not just logins.
    const ExecResult result = waitFor(runCommand(connected.client, QStringLiteral("echo through three hops")));
    EXPECT_EQ(result.out, QByteArray("through three hops\n"));
    EXPECT_EQ(c->connectionPids().size(), 1);
    EXPECT_EQ(b->connectionPids().size(), 1);

    // Only A's client is closed by hand; the connections to B and C have to end as a consequence.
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
    // The loss starts at the far end: the test never closes the client itself, yet the jump
    // connection must go too.
    target->killConnections();
    ASSERT_TRUE(waitUntil([&] { return !connected.client->isOpen(); }));
    EXPECT_TRUE(waitUntil([&] { return jump->connectionPids().isEmpty(); }));
}

TEST_F(SshTest, RefusedPasswordEndsWithTheServersRefusal) {
    if (!Sshd::ensurePasswordUser()) GTEST_SKIP() << "cannot make the password user";
    SshdOptions serverOptions;
    serverOptions.passwordLogin = true;
    auto sshd = startSshd(serverOptions);
    // Would count a connection if a refused login made connectSsh move on to the next address.
    SilentServer second(QHostAddress(QStringLiteral("127.0.0.2")), sshd->port());
    ConnectOptions options = optionsFor(*sshd);
    options.user = Sshd::passwordUser();
    // Drops the device key that optionsFor put in, leaving the password as the way to log in.
    options.identities.reset();
    options.password = QStringLiteral("wrong password");
    options.addresses = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
    expectError<SshAuthRefused>(connectSsh(options));
    EXPECT_EQ(second.connections, 0);

    // The same options with the right password get in, so the refusal above was about the password
    // alone.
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
    // No password is set in the options, so it has to come from this callback; the counter checks
    // that one login asks once.
    options.onPassword = [&asked] {
        ++asked;
        return readyTask(std::optional<QString>(Sshd::password()));
    };
    const Connected connected = waitFor(connectSsh(options));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(waitFor(runCommand(connected.client, QStringLiteral("echo in"))).out, QByteArray("in\n"))
        << sshd->log().toStdString();

    // A wrong answer must end in a refusal rather than in asking without end.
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
    // The promise is never fulfilled, so the task handed out by the callback stays pending and the
    // login hangs at that point.
    Promise<std::optional<QString>> never;  // the password never comes
    bool asked = false;
    options.onPassword = [never, &asked] {
        asked = true;
        return never.task();
    };
    // The second address refuses the connection: its error must not replace the abort.
    options.addresses = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
    Task<Connected> task = connectSsh(options);
    // Waiting for the question first makes sure that it is the login, not the handshake, that runs
    // out of time.
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    // 15,999 ms must not end the login and one more must: the limit is exactly 16 s.
    clock.advance(std::chrono::milliseconds(15999));
    EXPECT_FALSE(task.isDone());
    clock.advance(std::chrono::milliseconds(1));
    const auto error = expectError<SshAuthAborted>(std::move(task));
    EXPECT_EQ(error.message(), QStringLiteral("Authentication timed out"));
}
