// Two devices linked through the relay stand-in, each an app of its own with its own data:
// B shows a code, A types it, installs B's key on a real server and sends it; B saves the
// server and logs in to it with its own key.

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

class TwoDevicesTest : public LinkUiTest {};

TEST_F(TwoDevicesTest, ANewDeviceGetsAServerAndLogsInWithItsOwnKey) {
    if (!Sshd::canRun()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
    // A's server, on which A logs in with its device key.
    SshdOptions options;
    options.authorizedKeys = {state().deviceKey().authorizedKey()};
    Sshd sshd(options);
    ASSERT_TRUE(sshd.start());
    // Keys the plain method adds go where this sshd reads them.
    ASSERT_TRUE(QDir().mkpath(sshd.home() + QStringLiteral("/.ssh")));
    ASSERT_TRUE(QFile::link(sshd.dir() + QStringLiteral("/authorized_keys"),
                            sshd.home() + QStringLiteral("/.ssh/authorized_keys")));
    HostPtr server = makeHost(QStringLiteral("lab"), Sshd::keyUser(), QStringLiteral("127.0.0.1"));
    server->port = sshd.port();
    server->fingerprint = sshd.hostFingerprint();
    server->auth = AuthMethod::deviceKey;
    waitFor(state().upsert(server));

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

    // A types it and sees B's name.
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
    ASSERT_TRUE(waitUntil([&] { return findButton(*send, QStringLiteral("Done")) != nullptr; }, 60000));
    EXPECT_TRUE(visibleTexts(*send).contains(texts().linkDone(bName, 1)));

    // B receives the server within a poll or two, and logs in with its own key.
    waitFor(bClosed, std::chrono::seconds(30));
    ASSERT_EQ(b.state->hosts().size(), 1u);
    const HostPtr received = b.state->hosts().front();
    EXPECT_EQ(received->name, QStringLiteral("lab"));
    EXPECT_EQ(received->fingerprint, sshd.hostFingerprint());
    EXPECT_EQ(received->auth, AuthMethod::deviceKey);
    std::shared_ptr<SshClient> client = waitFor(b.state->openClient(received));
    EXPECT_EQ(waitFor(runCommand(client, QStringLiteral("echo linked"))).out, QByteArray("linked\n"));
    client->close();
}

}  // namespace
