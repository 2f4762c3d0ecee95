// A user coming from OpenSSH: ~/.ssh/config and a key with a passphrase already there, the
// app opened for the first time, the servers imported, a terminal on one of them logged in
// with the imported key.

#include <QPushButton>

#include "app/app_state.h"
#include "import_ui_support.h"
#include "l10n/app_localizations.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "workspace/workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

QString screenText(TerminalScreen& screen) {
    QStringList rows;
    for (int row = 0; row < screen.view()->rows(); ++row) rows << screen.view()->rowText(row);
    return rows.join(u'\n');
}

// The server trusts only the key in the user's ~/.ssh: not the app's device key, and no
// password is set up for it.
class NewcomerImportTest : public SshTest {};

}  // namespace

TEST_F(NewcomerImportTest, ImportsFromSshConfigAndLogsInWithTheImportedKey) {
    ImportHome home;
    const QString passphrase = QStringLiteral("my old passphrase");
    home.makeKey(QStringLiteral("id_ed25519"), passphrase);
    SshdOptions options;
    options.authorizedKeys << home.publicLine(QStringLiteral("id_ed25519"));
    Sshd* sshd = startSshd(options);
    home.writeConfig(QStringLiteral("# my servers\n"
                                    "Host box\n"
                                    "    HostName 127.0.0.1\n"
                                    "    Port %1\n"
                                    "    User %2\n"
                                    "    IdentityFile ~/.ssh/id_ed25519\n"
                                    "\n"
                                    "Host *\n"
                                    "    ServerAliveInterval 30\n")
                         .arg(sshd->port())
                         .arg(Sshd::keyUser()));

    // The first start: no data of the app yet.
    TempDir data;
    auto state = loadState(data);
    ASSERT_TRUE(state->hosts().empty());
    OstrelApp window(*state);
    window.resize(960, 640);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();

    chooseAddEntry(window, "import-ssh");
    ImportPreview* preview = waitForPreview(window);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->importButton()->text(), QStringLiteral("Import (1)"));
    clickOn(preview->importButton());
    QDialog* asked = nextPassphraseDialog();
    ASSERT_NE(asked, nullptr);
    answerPassphrase(asked, passphrase);
    ASSERT_TRUE(waitUntil([&] { return snackText(window) == QStringLiteral("1 server imported"); }))
        << snackText(window).toStdString();
    ASSERT_EQ(state->hosts().size(), 1u);
    const HostPtr host = state->hosts().front();
    EXPECT_EQ(host->auth, AuthMethod::key);

    // A click on the row: the server's key is asked about once, then a shell, no password.
    DialogScript dialogs;
    dialogs.answer = [](QDialog* dialog) {
        return dialog->objectName() == QStringLiteral("trustDialog") ? texts().trustAction() : QString();
    };
    ListTile* row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (ListTile* each : window.hostsScreen()->findChildren<ListTile*>(QStringLiteral("hostRow")))
            if (each->isVisible()) row = each;
        return row != nullptr;
    }));
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    auto* tabs = qobject_cast<TerminalTabsScreen*>(window.navigator()->top());
    ASSERT_NE(tabs, nullptr);
    TerminalScreen* terminal = tabs->screen(0);
    ASSERT_TRUE(waitUntil([&] { return terminal->linkState() == LinkState::connected; }))
        << screenText(*terminal).toStdString();
    if (QApplication::focusWidget() != terminal->view()) clickOn(terminal->view());
    QTest::keyClicks(terminal->view(), QStringLiteral("echo imported-$((6*7))"));
    QTest::keyClick(terminal->view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return screenText(*terminal).contains(QStringLiteral("imported-42")); }))
        << screenText(*terminal).toStdString();
    EXPECT_EQ(dialogs.seen[QStringLiteral("trustDialog")], 1);
    EXPECT_EQ(dialogs.seen.count(QStringLiteral("passwordDialog")), 0u);
    EXPECT_EQ(host->fingerprint, sshd->hostFingerprint());
    EXPECT_TRUE(sshd->log().contains(QStringLiteral("Accepted publickey")));
}
