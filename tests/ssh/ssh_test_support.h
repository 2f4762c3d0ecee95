#pragma once

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <iostream>
#include <memory>

#include "core/keys/ed25519_key.h"
#include "core/ssh/connect_ssh.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"
#include "core/ssh/ssh_errors.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"

namespace ostrel::test {

inline TrustCallback trustAlways(QStringList* asked = nullptr) {
    return [asked](QString, QString fingerprint, QString, QString hostPort) {
        if (asked) asked->append(hostPort + u' ' + fingerprint);
        return readyTask(std::optional<bool>(true));
    };
}

inline SshIdentity identityOf(const Ed25519Key& key) {
    return SshIdentity(key.identity().release(), [](ssh_key k) { ssh_key_free(k); });
}

// Tests against real OpenSSH servers on 127.0.0.1 (skipped unless we are root).
class SshTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (needsSshd_ && !Sshd::canRun()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
    }

    // Fixtures whose tests never start a server clear this so they run without root too.
    bool needsSshd_ = true;

    // The server lives until the end of the test; its log is printed if the test failed.
    Sshd* startSshd(SshdOptions options = {}) {
        options.authorizedKeys << deviceKey.authorizedKey();
        servers_.push_back(std::make_unique<Sshd>(options));
        Sshd* sshd = servers_.back().get();
        EXPECT_TRUE(sshd->start()) << sshd->log().toStdString();
        return sshd;
    }

    void TearDown() override {
        if (HasFailure())
            for (const auto& sshd : servers_) std::cerr << "--- sshd log\n" << sshd->log().toStdString();
        servers_.clear();
    }

    ConnectOptions optionsFor(const Sshd& sshd) {
        ConnectOptions options;
        options.addresses = {QStringLiteral("127.0.0.1")};
        options.port = sshd.port();
        options.user = Sshd::keyUser();
        options.identities = std::vector{identityOf(deviceKey)};
        options.onTrust = trustAlways();
        options.label = QStringLiteral("test server");
        return options;
    }

    std::shared_ptr<SshClient> connect(const Sshd& sshd) { return waitFor(connectSsh(optionsFor(sshd))).client; }

    Ed25519Key deviceKey = Ed25519Key::generate();

private:
    std::vector<std::unique_ptr<Sshd>> servers_;
};

// The same fixture for tests that start no sshd: they run without root.
class NoSshdTest : public SshTest {
protected:
    NoSshdTest() { needsSshd_ = false; }
};

// Echoes every byte back; counts connections.
class EchoServer : public QObject {
public:
    explicit EchoServer(const QHostAddress& address = QHostAddress::LocalHost, int port = 0) {
        server.listen(address, static_cast<quint16>(port));
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [socket] { socket->write(socket->readAll()); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    int port() const { return server.serverPort(); }
    QTcpServer server;
    int connections = 0;
};

}  // namespace ostrel::test
