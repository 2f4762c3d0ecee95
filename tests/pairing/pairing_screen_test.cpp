// Pairing from the server list: the paste entry and its dialog, links from outside with
// their confirmation, the progress dialog, the notes, and the saving rule, against a real
// sshd with the agent stand-in or the real agent.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include "core/ssh/ssh_client.h"
#include "l10n/app_localizations.h"
#include "pairing/pairing_server.h"
#include "support/gui_support.h"
#include "ui/help/agent_help_screen.h"
#include "ui/hosts/hosts_screen.h"
#include "ui/hosts/pairing_flow.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/ostrel_app.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Well formed but not the test server's, so a code that carries it parses and then fails at the
// host key check.
const QString kOtherFingerprint = QStringLiteral("SHA256:AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE");

// Drives the whole window the way a user does: the helpers click through the add sheet and the
// paste dialog, then wait for the closing note, and the tests compare that note with the hosts
// held in `state` and with what the server recorded.
class PairingScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = loadState(dir);
        window = std::make_unique<OstrelApp>(*state);
        window->resize(900, 640);
        window->show();
        settle();
    }
    // The handler is set through a free function and so outlasts the window. Dropping it here
    // keeps the next test from inheriting one that refers to objects of this test.
    void TearDown() override { setDeviceLinkHandler({}); }

    // Kept out of SetUp because some tests below, such as the ones with unreadable text or device
    // links, work without a server.
    void startServer() {
        if (!Sshd::canRun()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
        ASSERT_TRUE(server.start());
    }

    // Null when no sheet has opened, which callers check before they look for a tile in it.
    BottomSheet* openAddSheet() {
        clickOn(window->hostsScreen()->findChild<QPushButton*>(QStringLiteral("addServer")));
        settle();
        return window->findChild<BottomSheet*>();
    }

    // Through the add sheet's entry, with `text` on the clipboard: the paste dialog.
    QDialog* openPasteDialog(const QString& text) {
        // The clipboard must be filled before the dialog opens, since the dialog takes its first
        // text from there.
        QGuiApplication::clipboard()->setText(text);
        BottomSheet* sheet = openAddSheet();
        if (!sheet) return nullptr;
        clickOn(sheet->findChild<ListTile*>(QStringLiteral("paste")));
        return waitForDialog(QStringLiteral("pasteCodeDialog"));
    }

    // Pastes `text` and presses "Pair"; gives the note shown at the end.
    QString paste(const QString& text) {
        QDialog* dialog = openPasteDialog(text);
        // A marker in place of a note makes the caller's comparison fail with a readable reason
        // and not on a null dialog.
        if (!dialog) return QStringLiteral("<no dialog>");
        clickOn(findButton(*dialog, QStringLiteral("Pair")));
        return noteAfterPairing();
    }

    // The note once no progress dialog is left.
    QString noteAfterPairing() {
        // Both conditions are needed: before the progress dialog appears there is no note yet, and
        // while it is shown the pairing has not ended. A note left from an earlier pairing would
        // satisfy the second one at once, so tests that paste several times call dismissNote() in
        // between.
        const bool finished = waitUntil([&] {
            return !progressShown() && window->findChild<SnackBar*>() != nullptr;
        }, 30000);
        if (!finished) return QStringLiteral("<still pairing>");
        return window->findChild<SnackBar*>()->text();
    }

    // Searches the top-level widgets because a dialog is a window of its own. Visibility counts as
    // well as the name, since a closed dialog can exist for a while before it is deleted.
    bool progressShown() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("progressDialog") && w->isVisible()) return true;
        return false;
    }

    void dismissNote() {
        // Deleted and not just hidden, because findChild() also finds hidden widgets and
        // noteAfterPairing() would read the old text again.
        if (SnackBar* bar = window->findChild<SnackBar*>()) delete bar;
    }

    // Two saved logins with the server's key: the key user's, with a forward and a template,
    // and another user's.
    std::pair<HostPtr, HostPtr> saveTwoLoginsOfTheServer() {
        HostPtr saved = makeHost(QStringLiteral("my box"), Sshd::keyUser(), QStringLiteral("old.example"));
        // With the server's fingerprint and the key user, this is the login that a plain pairing
        // with the test server must find again. The password setting differs from what pairing
        // sets, so an update shows.
        saved->fingerprint = server.sshd().hostFingerprint();
        saved->auth = AuthMethod::password;
        PortForward forward;
        forward.l = 8080;
        forward.h = QStringLiteral("localhost");
        forward.r = 80;
        saved->forwards = {forward};
        saved->templates = {SessionTemplate{QStringLiteral("logs"), {}, QStringLiteral("journalctl -f")}};
        // Same key, another user: a different login, left alone.
        HostPtr other = makeHost(QStringLiteral("deploy box"), QStringLiteral("deploy"), QStringLiteral("old.example"));
        other->fingerprint = server.sshd().hostFingerprint();
        // Stored in this order, so the key user's login is the first of the saved hosts. The
        // returned pointers are the stored hosts themselves, which is how the tests see changes
        // made in place.
        waitFor(state->addAll({saved, other}));
        return {saved, other};
    }

    TempDir dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<OstrelApp> window;
    PairingServer server;
};

TEST_F(PairingScreenTest, PastedCodeAddsAnAgentHostThatLogsInWithTheDeviceKey) {
    startServer();
    const QString code = server.newCode(QStringLiteral("build box"));
    // The spaces and the line break stand for a careless copy; the field must show the code
    // without them.
    QDialog* dialog = openPasteDialog(QStringLiteral("  ") + code + QStringLiteral("\n"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit*>()->text(), code);
    EXPECT_TRUE(visibleTexts(*dialog).contains(QStringLiteral("Paste pairing code")));
    screenshots(*state, *dialog, QStringLiteral("pairing-paste-dialog"));
    clickOn(findButton(*dialog, QStringLiteral("Pair")));
    // A pasted code is not confirmed: the exchange starts at once.
    EXPECT_EQ(noteAfterPairing(), QStringLiteral("Paired with build box"));
    // No modal dialog may be left behind, neither the paste dialog nor the progress dialog.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    ASSERT_EQ(state->hosts().size(), 1u);
    HostPtr host = state->hosts().front();
    EXPECT_EQ(host->name, QStringLiteral("build box"));
    EXPECT_EQ(host->mode, SessionMode::agent);
    EXPECT_EQ(host->auth, AuthMethod::deviceKey);
    EXPECT_EQ(host->fingerprint, server.sshd().hostFingerprint());
    EXPECT_EQ(host->addresses, QStringList{"127.0.0.1"});
    EXPECT_EQ(host->port, server.sshd().port());
    // The key found on the server must be the app's own device key, the one later connections log
    // in with.
    EXPECT_TRUE(server.authorizedKeys().contains(state->deviceKey().authorizedKey()));
    if (Sshd::realAgent()) {
        EXPECT_TRUE(server.holdsAgentDeviceLine(state->deviceKey(), QStringLiteral("Linux")))
            << server.authorizedKeys().toStdString();
    }
    // The one-time key's line must be gone once the device key is installed.
    EXPECT_FALSE(server.authorizedKeys().contains(QStringLiteral("ostrel-ssh-pairing")));
    // Saved to the file, not only in memory.
    EXPECT_NE(readFile(dir.file(QStringLiteral("hosts.json"))).find(host->id.toStdString()), std::string::npos);

    // The next connection asks nothing: the key is pinned and the device key logs in.
    int asked = 0;
    // Counts the questions about the host key and answers no. The return type has to be written
    // out, because a coroutine's cannot be deduced.
    TrustCallback trust = [&asked](QString, QString, QString, QString) -> Task<std::optional<bool>> {
        ++asked;
        co_return false;
    };
    // Connects through the app's state with the host as it was saved, so this checks that the
    // stored address, port, user, fingerprint and key kind work together.
    std::shared_ptr<SshClient> client = waitFor(state->openClient(host, trust));
    EXPECT_EQ(waitFor(runCommand(client, QStringLiteral("echo paired"))).out, QByteArray("paired\n"));
    client->close();
    EXPECT_EQ(asked, 0);
}

// The code holds another fingerprint than the server's key. The mismatch has its own note, and the
// request must not have been sent by then.
TEST_F(PairingScreenTest, AnotherServerKeyIsAPossibleAttackAndNothingIsSaved) {
    startServer();
    const QString note = paste(server.newCode(QStringLiteral("lab"), QStringLiteral("127.0.0.1"),
                                               kOtherFingerprint));
    EXPECT_EQ(note, QStringLiteral("Pairing failed: the server key does not match the QR code — "
                                   "possible attack, pairing stopped"));
    EXPECT_TRUE(state->hosts().empty());
    EXPECT_FALSE(server.requestArrived());
    screenshots(*state, *window, QStringLiteral("pairing-failed-note"));
}

// `pair_error` sets the reason in a refusal, `pair_output` the whole answer. Known reasons get a
// text of their own, and two different ones share the text about an expired code. An unknown
// reason is quoted with its direction override removed, a missing one appears as "?", and an
// answer that is not JSON asks for an agent update.
TEST_F(PairingScreenTest, RefusalsShowTheirTextsAndSaveNothing) {
    if (Sshd::realAgent()) GTEST_SKIP() << "the refusals come from the stand-in's knobs";
    startServer();
    struct Case {
        const char* knob;
        QString value;
        QString note;
    };
    const std::vector<Case> cases = {
        {"pair_error", QStringLiteral("pairing expired"),
         QStringLiteral("Pairing failed: The pairing code has expired — run “ostrel-ssh” on the server "
                        "again and scan the new one")},
        {"pair_error", QStringLiteral("unknown or finished pairing"),
         QStringLiteral("Pairing failed: The pairing code has expired — run “ostrel-ssh” on the server "
                        "again and scan the new one")},
        {"pair_error", QStringLiteral("pairing already used"),
         QStringLiteral("Pairing failed: This pairing code was already used — generate a new one on "
                        "the server")},
        {"pair_error", QStringLiteral("could not install key"),
         QStringLiteral("Pairing failed: The server could not store the device key (permissions of "
                        "~/.ssh?)")},
        {"pair_error", QStringLiteral("disk on fire\u202e"),
         QStringLiteral("Pairing failed: the server rejected pairing (disk on fire)")},
        {"pair_output", QStringLiteral("{\"ok\":false}"),
         QStringLiteral("Pairing failed: the server rejected pairing (?)")},
        {"pair_output", QStringLiteral("Welcome to the server"),
         QStringLiteral("Pairing failed: unexpected server response — update the ostrel-ssh agent")},
    };
    for (const Case& c : cases) {
        // Adds the row's value to failure messages, which would otherwise look alike for each pass
        // of the loop.
        SCOPED_TRACE(c.value.toStdString());
        // Knobs stay set until cleared: without this, the last `pair_error` would still be on when
        // the `pair_output` rows run.
        server.sshd().clearAgentKnobs();
        server.sshd().setAgentKnob(QString::fromLatin1(c.knob), c.value);
        EXPECT_EQ(paste(server.newCode()), c.note);
        EXPECT_TRUE(state->hosts().empty());
        // A refused pairing must leave no trace on either side: no saved host in the app and no
        // device key on the server.
        EXPECT_FALSE(server.authorizedKeys().contains(state->deviceKey().authorizedKey()));
        // The next pass would otherwise find this note and compare it with its own text.
        dismissNote();
    }
}

// Runs without a server: the link is well formed, so the failure comes from connecting to a port
// nothing listens on.
TEST_F(PairingScreenTest, UnreachableServerIsAConnectionError) {
    const QString note = paste(QStringLiteral(
        "ostrel://pair?v=1&k=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA&fp=AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE"
        "&p=%1&id=0123456789ab&u=root&a=127.0.0.1").arg(freePort()));
    EXPECT_TRUE(note.startsWith(QStringLiteral("Pairing failed: "))) << note.toStdString();
    // Compared with the app's own text for an unreachable server, so an error of another kind does
    // not pass on the shared prefix alone.
    EXPECT_EQ(note, texts().pairingFailed(texts().errUnreachable()));
    EXPECT_TRUE(state->hosts().empty());
}

TEST_F(PairingScreenTest, RepairingASavedServerKeepsItsNameAndForwards) {
    startServer();
    const auto [saved, other] = saveTwoLoginsOfTheServer();
    // A copy taken before the pairing, because `saved` points to the host that the pairing
    // changes.
    const PortForward forward = saved->forwards.at(0);

    // The note uses the name from the code, while the saved host keeps "my box" as checked below.
    EXPECT_EQ(paste(server.newCode(QStringLiteral("new name"))), QStringLiteral("Paired with new name"));
    ASSERT_EQ(state->hosts().size(), 2u);
    // Compares pointers: the saved object itself was updated and kept its place, so whoever holds
    // it sees the new address.
    EXPECT_EQ(state->hosts()[0], saved);
    EXPECT_EQ(saved->name, QStringLiteral("my box"));
    EXPECT_EQ(saved->forwards, std::vector<PortForward>{forward});
    EXPECT_EQ(saved->templates.size(), 1u);
    EXPECT_EQ(saved->addresses, QStringList{"127.0.0.1"});
    EXPECT_EQ(saved->port, server.sshd().port());
    EXPECT_EQ(saved->auth, AuthMethod::deviceKey);
    EXPECT_EQ(saved->mode, SessionMode::agent);
    // The other login has the same fingerprint but another user, so it must still have its old
    // address.
    EXPECT_EQ(other->addresses, QStringList{"old.example"});
}

// The server may name the user to log in as: the saved host of that user is the one updated.
TEST_F(PairingScreenTest, AUserTheServerNamesUpdatesThatUsersSavedServer) {
    if (Sshd::realAgent()) GTEST_SKIP() << "the stand-in's pair_user knob names another user";
    startServer();
    const auto [saved, other] = saveTwoLoginsOfTheServer();
    // The code names the key user and the answer names deploy. The answer decides which saved
    // login is updated, so here `other` changes and `saved` does not.
    server.sshd().setAgentKnob(QStringLiteral("pair_user"), QStringLiteral("deploy"));
    paste(server.newCode());
    ASSERT_EQ(state->hosts().size(), 2u);
    EXPECT_EQ(other->name, QStringLiteral("deploy box"));
    EXPECT_EQ(other->mode, SessionMode::agent);
    EXPECT_EQ(other->port, server.sshd().port());
    // Still on its password: the login of the user in the code was not touched.
    EXPECT_EQ(saved->auth, AuthMethod::password);
}

TEST_F(PairingScreenTest, LinkFromOutsideAsksFirstAndShowsItsNamesPlain) {
    startServer();
    // The name carries a direction override and a bell character. Both must be gone in the
    // question, in the note and in the saved host, leaving "weblab".
    const QString code = server.newCode(QStringLiteral("web\u202e\u0007lab"));
    // Detached because the task waits for the answer to its question, and that answer is the click
    // further down in this same test. Waiting for the task here would never end.
    window->hostsScreen()->pairLink(code).detach();
    QDialog* ask = waitForDialog(QStringLiteral("pairConfirm"));
    ASSERT_NE(ask, nullptr);
    // arg() fills the lowest placeholder left, so the first call sets the user and the second the
    // port.
    const QString expected =
        QStringLiteral("A link wants to add the server \"weblab\" (%1@127.0.0.1:%2) and pair this device "
                       "with it. Add it only if you started the pairing yourself.")
            .arg(Sshd::keyUser())
            .arg(server.sshd().port());
    EXPECT_TRUE(visibleTexts(*ask).contains(expected)) << visibleTexts(*ask).join(u'\n').toStdString();
    EXPECT_TRUE(visibleTexts(*ask).contains(QStringLiteral("Add server")));
    screenshots(*state, *ask, QStringLiteral("pairing-link-confirm"));
    clickOn(findButton(*ask, QStringLiteral("Cancel")));
    settle();
    // Declined: the server was never contacted.
    EXPECT_FALSE(server.requestArrived());
    EXPECT_TRUE(state->hosts().empty());
    // Declining is silent: no note, since nothing was tried.
    EXPECT_EQ(window->findChild<SnackBar*>(), nullptr);

    // The same code works the second time because the declined link never used up its one-time
    // key.
    window->hostsScreen()->pairLink(code).detach();
    ask = waitForDialog(QStringLiteral("pairConfirm"));
    ASSERT_NE(ask, nullptr);
    clickOn(findButton(*ask, QStringLiteral("Add server")));
    EXPECT_EQ(noteAfterPairing(), QStringLiteral("Paired with weblab"));
    ASSERT_EQ(state->hosts().size(), 1u);
    EXPECT_EQ(state->hosts().front()->name, QStringLiteral("weblab"));
}

TEST_F(PairingScreenTest, ProgressDialogStaysUntilThePairingEnds) {
    if (Sshd::realAgent()) GTEST_SKIP() << "the stand-in's pair_hang knob keeps the answer back";
    startServer();
    server.sshd().setAgentKnob(QStringLiteral("pair_hang"), QStringLiteral("1"));
    QDialog* dialog = openPasteDialog(server.newCode());
    ASSERT_NE(dialog, nullptr);
    clickOn(findButton(*dialog, QStringLiteral("Pair")));
    // Waits for both the dialog and the request, so the server is already holding its answer back
    // when the test tries to dismiss the dialog.
    ASSERT_TRUE(waitUntil([&] { return progressShown() && !server.lastRequest().isEmpty(); }));
    QDialog* progress = waitForDialog(QStringLiteral("progressDialog"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(visibleTexts(*progress).contains(QStringLiteral("Pairing…")));
    // Escape does not dismiss it, nor does closing its window.
    QTest::keyClick(progress, Qt::Key_Escape);
    progress->close();
    settle();
    EXPECT_TRUE(progressShown());
    screenshots(*state, *progress, QStringLiteral("pairing-progress"));

    // The connection breaks: the dialog goes and the failure is told.
    server.sshd().killConnections();
    const QString note = noteAfterPairing();
    EXPECT_TRUE(note.startsWith(QStringLiteral("Pairing failed: "))) << note.toStdString();
    EXPECT_TRUE(state->hosts().empty());
}

// Three ways to fail before a connection is tried: a foreign link, an unknown version and a
// damaged code. The second link also has a useless key, so its note shows that the version is
// judged before the rest. No progress dialog may be left at the end.
TEST_F(PairingScreenTest, TextThatIsNoCodeShowsWhyAndContactsNobody) {
    EXPECT_EQ(paste(QStringLiteral("https://example.com/?v=1")),
              QStringLiteral("This is not a Ostrel SSH pairing code"));
    dismissNote();
    EXPECT_EQ(paste(QStringLiteral("ostrel://pair?v=2&k=x")),
              QStringLiteral("Unsupported code version — update the app"));
    dismissNote();
    EXPECT_EQ(paste(QStringLiteral("ostrel://pair?v=1&k=AAAA")),
              QStringLiteral("The pairing code is damaged — run “ostrel-ssh” on the server again"));
    EXPECT_FALSE(progressShown());
    EXPECT_TRUE(state->hosts().empty());
}

// A device link takes the same two ways in as a pairing code but is passed on to the handler. The
// flag tells them apart: false for text the user pasted, true for a link from outside, which has
// to be confirmed.
TEST_F(PairingScreenTest, DeviceLinksGoToTheirOwnHandler) {
    std::vector<std::pair<QString, bool>> handed;
    // Without a handler nothing shows and nothing changes (the server list sets the link
    // screens' own; it is dropped here).
    setDeviceLinkHandler({});
    QDialog* dialog = openPasteDialog(QStringLiteral("ostrel://device?x=1"));
    ASSERT_NE(dialog, nullptr);
    clickOn(findButton(*dialog, QStringLiteral("Pair")));
    settle();
    EXPECT_EQ(window->findChild<SnackBar*>(), nullptr);
    EXPECT_FALSE(progressShown());

    // Holds a reference to the local `handed`, so it must not be called after the test body;
    // TearDown drops it.
    setDeviceLinkHandler([&handed](QPointer<QWidget>, QString text, bool confirm) {
        handed.emplace_back(text, confirm);
    });
    dialog = openPasteDialog(QStringLiteral(" ostrel://device?x=2 "));
    ASSERT_NE(dialog, nullptr);
    clickOn(findButton(*dialog, QStringLiteral("Pair")));
    settle();
    // Can be waited for, unlike the pairing links above: a device link is handed over without a
    // question from this screen.
    waitFor(window->hostsScreen()->pairLink(QStringLiteral("ostrel://device?x=3")));
    ASSERT_EQ(handed.size(), 2u);
    // Handed over without the spaces around the pasted text.
    EXPECT_EQ(handed[0], std::make_pair(QStringLiteral("ostrel://device?x=2"), false));
    EXPECT_EQ(handed[1], std::make_pair(QStringLiteral("ostrel://device?x=3"), true));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(PairingScreenTest, PasteDialogCancelsAndHelpButtonOpensTheAgentHelp) {
    // An empty clipboard leaves the field empty, and then "Pair" is disabled.
    QDialog* dialog = openPasteDialog(QString());
    ASSERT_NE(dialog, nullptr);
    QPushButton* pair = findButton(*dialog, QStringLiteral("Pair"));
    ASSERT_NE(pair, nullptr);
    EXPECT_FALSE(pair->isEnabled());  // nothing to pair with yet
    // Version 9 is not a code the app can use, yet the button is enabled: the field is only
    // checked for being empty, and the text is judged after "Pair" is pressed.
    typeText(QStringLiteral("ostrel://pair?v=9"));
    EXPECT_TRUE(pair->isEnabled());
    clickOn(findButton(*dialog, QStringLiteral("Cancel")));
    settle();
    EXPECT_EQ(window->findChild<SnackBar*>(), nullptr);

    BottomSheet* sheet = openAddSheet();
    ASSERT_NE(sheet, nullptr);
    // The help button sits inside the paste tile, so its click must open the help and not count as
    // a click on the tile.
    auto* help = sheet->findChild<ListTile*>(QStringLiteral("paste"))->findChild<IconButton*>(QStringLiteral("pasteHelp"));
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->toolTip().contains(QStringLiteral("How to install the agent on a server")));
    clickOn(help);
    settle();
    // qobject_cast gives null for a screen of another type, so this checks which screen is on top
    // and not just that there is one.
    EXPECT_NE(qobject_cast<AgentHelpScreen*>(window->navigator()->top()), nullptr);
}

}  // namespace
