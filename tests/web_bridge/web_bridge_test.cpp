// The bridge against the relay stand-in: a real SSH login carried from the "browser" to a
// throwaway sshd, what the relay may and may not make it do, and its end.

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

#include "core/web/web_bridge.h"
#include "support/run_process.h"
#include "support/sshd_fixture.h"
#include "web_bridge/bridge_fixture.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// The browser's side of the test: a loopback port whose every connection becomes a browser
// stream to target `target` of the grant, bytes pumped through the relay stand-in.
class BrowserPort : public QObject {
public:
    // Bytes take two routes. Those from the relay go straight to the matching client socket, while
    // those from a client gather in pending_ until the timer passes them on. The relay is held by
    // reference, so it must outlive this object.
    BrowserPort(RelayStandIn& relay, QString box, int target)
        : relay_(relay), box_(std::move(box)), target_(target) {
        // Port 0 lets the system choose a free port, which port() then reports, so the listen has
        // to come first.
        server_.listen(QHostAddress::LocalHost, 0);
        // One signal can stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection()) attach(client);
        });
        connect(&relay_, &RelayStandIn::browserBytes, this,
                [this](const QString& id, const QByteArray& bytes) {
                    // The signal carries a stream id, and ids this port did not open are not in
                    // the map. The second check covers a socket that is already deleted, for which
                    // the QPointer reads null.
                    if (const auto it = clients_.find(id); it != clients_.end() && it->second)
                        it->second->write(bytes);
                });
        connect(&relay_, &RelayStandIn::phoneStreamClosed, this, [this](const QString& id) {
            if (const auto it = clients_.find(id); it != clients_.end() && it->second)
                it->second->disconnectFromHost();
        });
        // A stream takes bytes once the phone's socket for it is there. Messages stay small,
        // as a browser's SSH packets are: the bridge refuses messages over its bound.
        flush_.setInterval(5);
        connect(&flush_, &QTimer::timeout, this, [this] {
            constexpr qsizetype kMessage = 64 * 1024;
            for (auto& [id, pending] : pending_) {
                // Bytes read before the stream is attached stay in pending_ and are tried again on
                // the next tick, 5 ms later, so an early SSH greeting is held rather than sent too
                // soon.
                if (pending.isEmpty() || !relay_.streamAttached(id)) continue;
                // With 150 KiB waiting, this sends messages of 64, 64 and 22 KiB in order; mid()
                // stops at the end of the data, so the last piece may be short.
                for (qsizetype at = 0; at < pending.size(); at += kMessage)
                    relay_.browserSend(id, pending.mid(at, kMessage));
                // The entry is emptied but not erased, because erasing it here would invalidate
                // the iterator of the range loop.
                pending.clear();
            }
        });
        flush_.start();
    }
    quint16 port() const { return server_.serverPort(); }

private:
    void attach(QTcpSocket* client) {
        // Sockets from nextPendingConnection() are children of the server. Moving them here ties
        // their life to this object, whose QObject destructor cuts the signal connections before
        // it deletes its children.
        client->setParent(this);
        // The id the relay returns is the key for both maps, and the handlers below capture it, so
        // each socket stays bound to its own stream.
        const QString id = relay_.openBrowserStream(box_, target_);
        clients_[id] = client;
        connect(client, &QTcpSocket::readyRead, this,
                [this, id, client] { pending_[id] += client->readAll(); });
        connect(client, &QTcpSocket::disconnected, this, [this, id] { relay_.closeBrowserStream(id); });
    }

    RelayStandIn& relay_;
    QString box_;
    int target_;
    QTcpServer server_;
    QTimer flush_;
    std::map<QString, QPointer<QTcpSocket>> clients_;
    // Bytes read from each client and not yet handed to the relay, by stream id.
    std::map<QString, QByteArray> pending_;
};

// A port that takes one connection into its queue and no more: every later connect to it
// stays pending.
class FullPort {
public:
    FullPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port field stays zero from the initialiser, so bind picks a free port and
        // getsockname below reads back which one.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The filler's connect is completed by the kernel without an accept. As nothing here
        // accepts, it keeps its place in the queue until the destructor, and later connects find
        // the queue full.
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~FullPort() {
        ::close(filler_);
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

// Both values go into the JSON as written, so the caller also picks their type: 7 gives a number,
// while "7" with its own quotes gives a string.
QString openRequest(const char* open, const char* target) {
    return QStringLiteral(R"({"open":%1,"t":%2})").arg(QLatin1String(open), QLatin1String(target));
}

}  // namespace

TEST_F(WebBridgeTest, CarriesARealSshLogin) {
    if (!Sshd::canRun()) GTEST_SKIP() << "needs root and sshd";
    TempDir dir;
    const QString key = dir.file(QStringLiteral("browser_key"));
    ASSERT_EQ(runProcess(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", key}).exitCode, 0);
    SshdOptions options;
    options.authorizedKeys << QString::fromStdString(readFile(key + QStringLiteral(".pub"))).trimmed();
    Sshd sshd(options);
    ASSERT_TRUE(sshd.start());

    // Index 1 is the server: the relay names only the index.
    const WebGrant grant = grantFor({{QStringLiteral("127.0.0.1"), freePort()},
                                     {QStringLiteral("127.0.0.1"), sshd.port()}});
    WebBridge bridge(grant, relay.baseUrl(), clock);
    // The highest count is recorded on each change, because a check made after the login would
    // find the stream already gone.
    int mostStreams = 0;
    QObject::connect(&bridge, &WebBridge::changed, [&] { mostStreams = std::max(mostStreams, bridge.streams()); });
    Task<void> run = bridge.run();
    ASSERT_TRUE(waitUntil([&] { return bridge.connected() && relay.phoneConnected(grant.box); }));

    BrowserPort browser(relay, grant.box, 1);
    QProcess ssh;
    // The options keep the user's own ssh configuration and known hosts out of the test, and
    // BatchMode makes ssh fail rather than wait for a password. The remote shell works out 6*7, so
    // 42 in the output shows that the command ran there.
    ssh.start(QStringLiteral("ssh"),
              {"-F", "/dev/null", "-i", key, "-p", QString::number(browser.port()), "-o", "BatchMode=yes",
               "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
               "LogLevel=ERROR", Sshd::keyUser() + QStringLiteral("@127.0.0.1"),
               "echo through-the-bridge-$((6*7))"});
    ASSERT_TRUE(waitUntil([&] { return ssh.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(ssh.exitCode(), 0) << ssh.readAllStandardError().toStdString();
    EXPECT_EQ(ssh.readAllStandardOutput().trimmed(), "through-the-bridge-42");
    EXPECT_EQ(mostStreams, 1);
    // The end of a stream must bring the count back to zero and leave the control connection up,
    // since the second login below uses the same bridge.
    EXPECT_TRUE(waitUntil([&] { return bridge.streams() == 0; }));
    EXPECT_TRUE(bridge.connected());

    // Megabytes each way, more than either side's backlog bound, arrive whole.
    const QByteArray upload(6 * 1024 * 1024, 'u');
    ssh.start(QStringLiteral("ssh"),
              {"-F", "/dev/null", "-i", key, "-p", QString::number(browser.port()), "-o", "BatchMode=yes",
               "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
               "LogLevel=ERROR", Sshd::keyUser() + QStringLiteral("@127.0.0.1"),
               "wc -c; head -c 6000000 /dev/zero"});
    ssh.write(upload);
    // wc prints its count only at end of input, so without this close the remote command would
    // never reach head.
    ssh.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return ssh.state() == QProcess::NotRunning; }, 60000));
    const QByteArray out = ssh.readAllStandardOutput();
    // The output is one line with the count, 6291456, followed by the raw zero bytes. The first
    // newline parts them, and the next check counts what comes after it.
    EXPECT_EQ(out.left(out.indexOf('\n')).trimmed(), QByteArray::number(upload.size()));
    EXPECT_EQ(out.size() - out.indexOf('\n') - 1, 6000000);

    bridge.stop();
    waitFor(run);
    // Ending by stop() is not the same as the grant being over, so ended() stays false although
    // run has finished.
    EXPECT_FALSE(bridge.ended());
}

TEST_F(WebBridgeTest, PassesFramesAndEndsWithEitherSide) {
    QTcpServer target;
    ASSERT_TRUE(target.listen(QHostAddress::LocalHost, 0));
    const WebGrant grant = grantFor({{QStringLiteral("127.0.0.1"), target.serverPort()}});
    WebBridge bridge(grant, relay.baseUrl(), clock);
    Task<void> run = bridge.run();
    ASSERT_TRUE(waitUntil([&] { return relay.phoneConnected(grant.box); }));

    // Both rounds use one bridge, so the second also shows that a finished stream leaves it ready
    // for another.
    for (const bool serverEnds : {true, false}) {
        SCOPED_TRACE(serverEnds ? "the server ends" : "the browser ends");
        const QString id = relay.openBrowserStream(grant.box, 0);
        ASSERT_TRUE(waitUntil([&] { return target.hasPendingConnections(); }));
        QTcpSocket* server = target.nextPendingConnection();
        ASSERT_TRUE(waitUntil([&] { return relay.streamAttached(id) && bridge.streams() == 1; }));
        QByteArray atServer;
        QObject::connect(server, &QTcpSocket::readyRead, [&] { atServer += server->readAll(); });
        // A text frame goes on as its UTF-8 bytes.
        relay.browserSendText(id, QStringLiteral("zażółć ✓ "));
        // The length is given because the data starts with a NUL, which would otherwise end the
        // string. The byte 0xff cannot occur in UTF-8, so it would not survive being treated as
        // text.
        relay.browserSend(id, QByteArray("\0\xff binary", 9));
        const QByteArray expected = QStringLiteral("zażółć ✓ ").toUtf8() + QByteArray("\0\xff binary", 9);
        ASSERT_TRUE(waitUntil([&] { return atServer == expected; }));
        server->write("last words");
        bool serverClosed = false;
        QObject::connect(server, &QTcpSocket::disconnected, [&] { serverClosed = true; });
        if (serverEnds) {
            // disconnectFromHost() sends what is still queued before it closes. The words written
            // just above must therefore reach the browser even though the close follows at once,
            // which is why they are checked only after the stream is gone.
            server->disconnectFromHost();
            EXPECT_TRUE(waitUntil([&] { return !relay.streamAttached(id); }));
            EXPECT_EQ(relay.browserReceived(id), "last words");
        } else {
            // Here the browser closes, so the test first waits for the words to arrive; otherwise
            // the close could overtake them.
            ASSERT_TRUE(waitUntil([&] { return relay.browserReceived(id) == "last words"; }));
            relay.closeBrowserStream(id);
            EXPECT_TRUE(waitUntil([&] { return serverClosed; }));
        }
        EXPECT_TRUE(waitUntil([&] { return bridge.streams() == 0; }));
        server->deleteLater();
    }
    bridge.stop();
    waitFor(run);
}

TEST_F(WebBridgeTest, ConnectsOnlyToTheGrantsTargetsByIndex) {
    QTcpServer target;
    ASSERT_TRUE(target.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&target, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = target.nextPendingConnection()) {
            ++connections;
            s->deleteLater();
        }
    });
    // The same place three times makes 0 to 2 the valid indexes and 3 the first one past the end.
    // Any request wrongly taken as one of them would show up as an extra connection.
    const WebTarget place{QStringLiteral("127.0.0.1"), target.serverPort()};
    const WebGrant grant = grantFor({place, place, place});
    WebBridge bridge(grant, relay.baseUrl(), clock);
    Task<void> run = bridge.run();
    ASSERT_TRUE(waitUntil([&] { return relay.phoneConnected(grant.box); }));

    // These cover indexes out of range, strings in place of numbers, a fractional and a negative
    // id, a missing target, and numbers not written as integers: even 1.0 is refused, though its
    // value would be a valid index.
    for (const QString& ignored :
         {openRequest("7", "99"), openRequest("7", "3"), openRequest("7", "-1"), openRequest("\"7\"", "0"),
          openRequest("7", "\"0\""), openRequest("7.5", "0"), openRequest("-2", "0"),
          openRequest("7", "1.0"), openRequest("7", "1e300"), QStringLiteral(R"({"open":7})")})
        relay.phoneSend(grant.box, ignored);
    // Keys beside "open" and "t" change nothing: this one goes to target 2 of the grant.
    relay.phoneSend(grant.box, QStringLiteral(R"({"open":8,"t":2,"h":"192.0.2.1","p":25})"));
    ASSERT_TRUE(waitUntil([&] { return connections == 1; }));
    // An expected false lets the full 200 ms pass, which gives a late connection from one of the
    // ignored requests time to appear.
    EXPECT_FALSE(waitUntil([&] { return connections > 1; }, 200));
    EXPECT_EQ(relay.phoneLogins(grant.box), 1);  // ignored requests do not end the connection

    bridge.stop();
    waitFor(run);
}

TEST_F(WebBridgeTest, ControlSocketEnds) {
    struct Case {
        const char* what;
        std::function<void(RelayStandIn&, const QString&)> act;
        // Whether the bridge must give up for good, or log in again after its wait.
        bool ends;
    };
    const Case cases[] = {
        {"closed normally", [](RelayStandIn& r, const QString& box) { r.closePhone(box, 1000); }, false},
        {"not JSON", [](RelayStandIn& r, const QString& box) { r.phoneSend(box, QStringLiteral("{open")); }, false},
        {"a list", [](RelayStandIn& r, const QString& box) { r.phoneSend(box, QStringLiteral("[1,2]")); }, false},
        {"over 64 KiB", [](RelayStandIn& r, const QString& box) {
             // The message is valid JSON of about 70 KiB, so its size is the only reason to refuse
             // it.
             r.phoneSend(box, QStringLiteral(R"({"pad":")") + QString(70 * 1024, u'x') + QStringLiteral("\"}"));
         }, false},
        {"grant gone (4404)", [](RelayStandIn& r, const QString& box) { r.endGrant(box); }, true},
        {"refused (4403)", [](RelayStandIn& r, const QString& box) { r.closePhone(box, 4403); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new grant for each case starts its login count from zero. No stream is opened in this
        // test, so port 22 is never dialled.
        const WebGrant grant = grantFor({{QStringLiteral("127.0.0.1"), 22}});
        WebBridge bridge(grant, relay.baseUrl(), clock);
        Task<void> run = bridge.run();
        ASSERT_TRUE(waitUntil([&] { return bridge.connected() && relay.phoneConnected(grant.box); }));
        c.act(relay, grant.box);
        ASSERT_TRUE(waitUntil([&] { return !bridge.connected(); }));
        if (c.ends) {
            waitFor(run);
            EXPECT_TRUE(bridge.ended());
            // Well past the 3 s after which the other cases log in again, so a bridge still
            // meaning to retry would do so now.
            clock.advance(10s);
            EXPECT_FALSE(waitUntil([&] { return relay.phoneLogins(grant.box) > 1; }, 200));
            continue;
        }
        EXPECT_FALSE(bridge.ended());
        // The two steps pin the retry to 3 s on the bridge's clock: nothing at 2999 ms, a second
        // login at 3000 ms.
        clock.advance(2999ms);
        EXPECT_FALSE(waitUntil([&] { return relay.phoneLogins(grant.box) > 1; }, 200));
        clock.advance(1ms);
        EXPECT_TRUE(waitUntil([&] { return relay.phoneLogins(grant.box) == 2 && bridge.connected(); }));
        bridge.stop();
        waitFor(run);
        EXPECT_FALSE(bridge.ended());
    }
}

TEST_F(WebBridgeTest, PendingConnectsEndWithStopOrTheirTimeLimitAndAreCapped) {
    const FullPort full;
    const WebGrant grant = grantFor({{QStringLiteral("127.0.0.1"), full.port()}});
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "time limit");
        WebBridge bridge(grant, relay.baseUrl(), clock);
        Task<void> run = bridge.run();
        ASSERT_TRUE(waitUntil([&] { return relay.phoneConnected(grant.box); }));
        relay.openBrowserStream(grant.box, 0);
        ASSERT_TRUE(waitUntil([&] { return pendingConnects(full.port()) == 1; }));
        if (stop) {
            bridge.stop();
            // Checked with no wait in between, so stop() itself must have dropped the pending
            // connect, not some later turn of the event loop.
            EXPECT_EQ(pendingConnects(full.port()), 0);
            waitFor(run);
        } else {
            // The limit for a connect is 10 s: still pending at 9999 ms, gone with the next
            // millisecond. Only that stream fails, and the control connection stays up.
            clock.advance(9999ms);
            EXPECT_EQ(pendingConnects(full.port()), 1);
            clock.advance(1ms);
            EXPECT_EQ(pendingConnects(full.port()), 0);
            EXPECT_TRUE(bridge.connected());
            // At most 64 streams at a time, opening ones included.
            for (int i = 0; i < 70; ++i) relay.openBrowserStream(grant.box, 0);
            // Of the 70 streams asked for, 64 get a connect and 6 do not. The connect that timed
            // out earlier no longer takes up a place.
            EXPECT_TRUE(waitUntil([&] { return pendingConnects(full.port()) == 64; }));
            EXPECT_FALSE(waitUntil([&] { return pendingConnects(full.port()) > 64; }, 200));
            bridge.stop();
            EXPECT_EQ(pendingConnects(full.port()), 0);
            waitFor(run);
        }
        EXPECT_EQ(bridge.streams(), 0);
    }
}

TEST_F(WebBridgeTest, NoNewControlConnectionPastUntil) {
    const WebGrant grant = grantFor({{QStringLiteral("127.0.0.1"), 22}}, 60s);
    WebBridge bridge(grant, relay.baseUrl(), clock);
    Task<void> run = bridge.run();
    ASSERT_TRUE(waitUntil([&] { return bridge.connected(); }));
    clock.advance(61s);
    relay.closePhone(grant.box, 1000);
    ASSERT_TRUE(waitUntil([&] { return !bridge.connected(); }));
    clock.advance(3s);
    // Nothing calls stop() here: once the 3 s wait is over, the bridge finds the grant's time past
    // and run finishes by itself. The login count stays at 1, and ended() stays false because the
    // relay never declared the grant over.
    waitFor(run);
    EXPECT_EQ(relay.phoneLogins(grant.box), 1);
    EXPECT_FALSE(bridge.ended());
}
