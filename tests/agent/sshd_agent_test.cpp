// The agent's keys as a real sshd reads them: a browser key stops working at its expiry and
// may only watch, and pairing from the printed code with the app's own pairWithServer.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <ctime>

#include "core/keys/ed25519_key.h"
#include "core/pairing/pair_with_server.h"
#include "core/ssh/connect_ssh.h"
#include "core/ssh/ssh_errors.h"
#include "ostrel_core/frames.h"
#include "support/run_process.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"

namespace ostrel::agent::test {
namespace {

using ostrel::test::runProcess;
using ostrel::test::Sshd;
using ostrel::test::waitFor;

// A throwaway sshd that reads the server user's ~/.ssh/authorized_keys, the file the agent
// keeps, and the agent run as that user.
class AgentSshdTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Sshd::canRun()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
        ASSERT_TRUE(sshd.start());
        QDir().mkpath(sshd.home() + "/.ssh");
        QFile::remove(sshd.dir() + "/authorized_keys");
        ASSERT_TRUE(QFile::link(keysFile(), sshd.dir() + "/authorized_keys"));
    }

    QString keysFile() const { return sshd.home() + "/.ssh/authorized_keys"; }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", sshd.home());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) env.remove(name);
        return env;
    }

    // `ostrel-ssh args…` as the server user: (exit status, output).
    std::pair<int, QString> agent(const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(OSTREL_AGENT_BINARY, args);
        process.waitForFinished(20000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
    }

    // A new key pair for ssh: the private key file and the public line.
    std::pair<QString, QString> newKey(const QString& name) {
        const QString path = keys.filePath(name);
        runProcess("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", path});
        QFile pub(path + ".pub");
        pub.open(QIODevice::ReadOnly);
        return {path, QString::fromUtf8(pub.readAll()).section(u' ', 0, 1)};
    }

    // Logs in with `key` and the command `attach`, sending `input`: ssh's exit status
    // (255: not let in) and output.
    ostrel::test::ProcessResult login(const QString& key, const QByteArray& input = {}) {
        return runProcess("ssh", {"-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                                  "-o", "UserKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes",
                                  "-o", "IdentityAgent=none", "-i", key, "-p", QString::number(sshd.port()),
                                  Sshd::keyUser() + "@127.0.0.1", "attach"},
                          input, 30000);
    }

    QString readKeys() const {
        QFile file(keysFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    Sshd sshd;
    QTemporaryDir keys;
};

TEST_F(AgentSshdTest, BrowserKeyStopsAtItsExpiryAndMayOnlyWatch) {
    const auto [keyFile, publicKey] = newKey("browser");
    const QString until = QString::number(std::time(nullptr) + 3600);
    const auto [status, out] = agent({"devices", "add", "--json", "--key", publicKey, "--name", "Firefox",
                                      "--platform", "web", "--expires", until, "--view"});
    ASSERT_EQ(status, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("\"confirmed\":false")) << out.toStdString();

    // Let in, but a new session is refused: the key may only watch.
    const Bytes hello = encodeJson(FrameType::hello, {{"v", 1}, {"session", "new"}, {"cols", 80}, {"rows", 24}});
    const auto watched = login(keyFile, QByteArray(reinterpret_cast<const char*>(hello.data()),
                                                   static_cast<qsizetype>(hello.size())));
    EXPECT_NE(watched.exitCode, 255) << watched.err.toStdString();
    EXPECT_TRUE(watched.out.contains("this key may only watch sessions")) << watched.out.toStdString();

    // The same line once its time has passed: sshd itself refuses the key.
    QString text = readKeys();
    ASSERT_EQ(text.count("expiry-time=\""), 1) << text.toStdString();
    text.replace(QRegularExpression("expiry-time=\"\\d{14}Z\""), "expiry-time=\"20200101000000Z\"");
    QFile file(keysFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    const auto late = login(keyFile);
    EXPECT_EQ(late.exitCode, 255);
    EXPECT_TRUE(late.err.contains("Permission denied")) << late.err.toStdString();
}

TEST_F(AgentSshdTest, PairsWithTheAppFromThePrintedLink) {
    QProcess pair;
    pair.setProcessEnvironment(environment());
    pair.start(OSTREL_AGENT_BINARY, {"pair", "--root", "--host", "127.0.0.1", "--port",
                                     QString::number(sshd.port()), "--name", "lab", "--host-key",
                                     sshd.dir() + "/host_ed25519.pub"});
    QString printed;
    QRegularExpressionMatch link;
    for (int i = 0; i < 100 && !link.hasMatch(); ++i) {
        pair.waitForReadyRead(100);
        printed += QString::fromUtf8(pair.readAllStandardOutput());
        link = QRegularExpression("ostrel://pair\\?\\S+").match(printed);
    }
    ASSERT_TRUE(link.hasMatch()) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QString::fromUtf8("\u2580")) || printed.contains(QString::fromUtf8("\u2584")))
        << "a QR code is drawn";
    EXPECT_TRUE(readKeys().contains("restrict,command=")) << readKeys().toStdString();

    const PairingUrl url = PairingUrl::parse(link.captured().toStdString());
    const Ed25519Key device = Ed25519Key::generate();
    const Host host = waitFor(pairWithServer(url, device, QStringLiteral("Linux")));
    EXPECT_EQ(host.name, QStringLiteral("lab"));
    EXPECT_EQ(host.user, Sshd::keyUser());
    EXPECT_EQ(host.port, sshd.port());
    EXPECT_EQ(host.fingerprint, sshd.hostFingerprint());

    // (It may have ended already while the exchange ran the event loop.)
    ASSERT_TRUE(pair.state() == QProcess::NotRunning || pair.waitForFinished(10000));
    EXPECT_EQ(pair.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pair.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(pair.readAllStandardOutput()).contains("Paired with Linux"));
    const QString keysText = readKeys();
    EXPECT_TRUE(keysText.contains(device.authorizedKey().section(u' ', 0, 1) + " ostrel-ssh-agent:"))
        << keysText.toStdString();
    EXPECT_FALSE(keysText.contains("ostrel-ssh-pairing")) << keysText.toStdString();

    // The device key logs in; the one-time key no longer does.
    ConnectOptions options;
    options.addresses = host.addresses;
    options.port = host.port;
    options.user = host.user;
    options.fingerprint = host.fingerprint;
    options.identities = std::vector{SshIdentity(device.identity().release(), ssh_key_free)};
    Connected connected = waitFor(connectSsh(options));
    EXPECT_EQ(waitFor(runCommand(connected.client, QStringLiteral("echo in"))).out, QByteArray("in\n"));
    connected.client->close();
    EXPECT_THROW(waitFor(pairWithServer(url, device, QStringLiteral("Linux"))), SshAuthRefused);
}

}  // namespace
}  // namespace ostrel::agent::test
