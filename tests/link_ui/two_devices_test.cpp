// Two devices linked through the relay stand-in, each an app of its own with its own data:
// B shows a code, A types it, installs B's key on three real servers (one behind a jump host,
// one with the agent) and sends them; B saves them and logs in to each with its own key.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>

#include "core/ssh/ssh_client.h"
#include "l10n/app_localizations.h"
#include "link_ui/link_ui_support.h"
#include "support/sshd_fixture.h"
#include "ui/hosts/hosts_screen.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/text_field.h"
#include "ui/link/device_link_flow.h"
#include "ui/link/link_screen.h"
#include "ui/link/send_to_device_screen.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// One of A's servers: A logs in with its device key, and the keys added for B (by the plain
// script or the agent stand-in, both writing ~/.ssh/authorized_keys) go where sshd reads them.
class TwoDevicesTest : public LinkUiTest {
protected:
    HostPtr serve(const char* name, SessionMode mode = SessionMode::plain,
                  const HostPtr& jump = nullptr) {
        SshdOptions options;
        options.authorizedKeys = {state().deviceKey().authorizedKey()};
        servers.push_back(std::make_unique<Sshd>(options));
        Sshd& sshd = *servers.back();
        EXPECT_TRUE(sshd.start()) << sshd.log().toStdString();
        if (mode == SessionMode::agent) sshd.installAgent();
        EXPECT_TRUE(QDir().mkpath(sshd.home() + QStringLiteral("/.ssh")));
        EXPECT_TRUE(QFile::link(sshd.dir() + QStringLiteral("/authorized_keys"),
                                sshd.home() + QStringLiteral("/.ssh/authorized_keys")));
        HostPtr host = makeHost(QString::fromUtf8(name), Sshd::keyUser(), QStringLiteral("127.0.0.1"), mode);
        host->port = sshd.port();
        host->fingerprint = sshd.hostFingerprint();
        host->auth = AuthMethod::deviceKey;
        if (jump) host->jumpHostId = jump->id;
        waitFor(state().upsert(host));
        return host;
    }

    std::vector<std::unique_ptr<Sshd>> servers;
};

TEST_F(TwoDevicesTest, ANewDeviceGetsThreeServersAndLogsInToEachWithItsOwnKey) {
    if (!Sshd::canRun()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
    // A's servers: an agent host behind a jump host, and a plain host.
    const HostPtr bastion = serve("bastion");
    serve("db", SessionMode::agent, bastion);
    serve("lab");

    // B: another app with its own data, showing its code.
    ShownApp b(QSize(900, 760));
    useRelay(*b.state);
    Task<HostPtr> bClosed = openLinkScreen(b.window->hostsScreen(), *b.state);
    auto* bScreen = qobject_cast<LinkScreen*>(b.window->navigator()->top());
    ASSERT_NE(bScreen, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        auto* code = bScreen->findChild<QLabel*>(QStringLiteral("linkCode"));
        return code && code->isVisible();
    }));
    const QString code = bScreen->findChild<QLabel*>(QStringLiteral("linkCode"))->text();

    // A types it, sees B's name, and sends every server (all are chosen at first).
    clickOn(app.window->hostsScreen()->findChild<QPushButton*>(QStringLiteral("addServer")));
    settle();
    clickOn(app.window->findChild<BottomSheet*>()->findChild<ListTile*>(QStringLiteral("send")));
    QDialog* dialog = waitForDialog(QStringLiteral("linkCodeDialog"));
    ASSERT_NE(dialog, nullptr);
    replaceText(dialog->findChild<TextField*>()->lineEdit(), code);
    clickOn(findButton(*dialog, QStringLiteral("Next")));
    SendToDeviceScreen* send = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        send = qobject_cast<SendToDeviceScreen*>(navigator().top());
        return send != nullptr;
    }));
    const QString bName = linkDeviceLabel();
    EXPECT_TRUE(visibleTexts(*send).contains(QStringLiteral("Add “") + bName + QStringLiteral("” to:")));
    clickOn(findButton(*send, QStringLiteral("Add device")));
    ASSERT_TRUE(waitUntil([&] { return findButton(*send, QStringLiteral("Done")) != nullptr; }, 90000));
    EXPECT_TRUE(visibleTexts(*send).contains(texts().linkDone(bName, 3)));
    // The agent host took the key through the agent, the others through the plain script.
    EXPECT_TRUE(QFile::exists(servers[1]->home() + QStringLiteral("/.ostrel-standin/devices.jsonl")));
    EXPECT_FALSE(QFile::exists(servers[2]->home() + QStringLiteral("/.ostrel-standin/devices.jsonl")));

    // B receives the servers, the jump host first, and logs in to each with its own key
    // (the agent host through B's copy of the jump host).
    waitFor(bClosed, std::chrono::seconds(30));
    ASSERT_EQ(b.state->hosts().size(), 3u);
    for (const HostPtr& received : b.state->hosts()) {
        SCOPED_TRACE(received->name.toStdString());
        EXPECT_EQ(received->auth, AuthMethod::deviceKey);
        EXPECT_TRUE(received->fingerprint.has_value());
        std::shared_ptr<SshClient> client = waitFor(b.state->openClient(received));
        EXPECT_EQ(waitFor(runCommand(client, QStringLiteral("echo linked"))).out,
                  QByteArray("linked\n"));
        client->close();
    }
    HostPtr db;
    for (const HostPtr& host : b.state->hosts())
        if (host->name == QStringLiteral("db")) db = host;
    ASSERT_TRUE(db && db->jumpHostId.has_value());
    EXPECT_EQ(b.state->hostById(*db->jumpHostId)->name, QStringLiteral("bastion"));
}

}  // namespace
