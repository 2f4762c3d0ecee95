// The sessions sheet in the main window against a real sshd with the agent stand-in: choosing,
// ending, sharing and handing over sessions, the agent's refusals, and its pictures. Choosing,
// ending and starting sessions also run against the real agent (OSTREL_TEST_AGENT).

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileInfo>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "core/agent_sessions/agent_requests.h"
#include "core/session/agent_session.h"
#include "l10n/app_localizations.h"
#include "agent_sessions/start_agent_session.h"
#include "ssh/ssh_test_support.h"
#include "support/fake_clock.h"
#include "support/gui_support.h"
#include "ui/hosts/hosts_screen.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/switch.h"
#include "ui/kit/text_field.h"
#include "ui/ostrel_app.h"
#include "ui/sessions/sessions_sheet.h"
#include "ui/terminal/terminal_screen.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "ui/terminal/terminal_view.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

QString keyUserName() {
    return Sshd::keyUser();
}

// Gives each test a server of its own with the agent installed, and a shown app whose single host
// "web" points at it. Tests usually create sessions with startSession, open the list with
// openSheet, find an entry by id with row, and follow a choice into its terminal with
// openedTerminal.
class SessionsSheetTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // A skip in the base class returns from its SetUp alone, so it has to be looked for here
        // before anything uses the server.
        if (IsSkipped()) return;
        app = std::make_unique<ShownApp>(QSize(900, 640));
        deviceKey = app->state->deviceKey();
        sshd = startSshd();
        sshd->installAgent();
        host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")}, QStringLiteral("web"), Sshd::keyUser());
        host->port = sshd->port();
        host->mode = SessionMode::agent;
        // The host knows the server's key from the start, so connecting does not meet an unknown
        // one.
        host->fingerprint = sshd->hostFingerprint();
        waitFor(app->state->addAll({host}));
    }

    void TearDown() override {
        // A test that stopped half-way can leave a dialog open. It is rejected while the app still
        // exists; then the app goes, and the base class cleans up last. After a skipped SetUp
        // `app` is null and the reset does nothing.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) dialog->reject();
        app.reset();
        SshTest::TearDown();
    }

    AppState& state() { return *app->state; }
    QWidget* context() { return app->window->findChild<HostsScreen*>(); }

    // Hands out a way to connect rather than a connection: each call of the result opens a client
    // to the test's host. It refers to the fixture, so it must not be kept longer than that.
    OpenAgentClient opener() {
        return [this] { return state().openClient(host, trustAlways()); };
    }

    // A session of the server user, started as a terminal does and then left.
    QString startSession(const QString& name) {
        // Returns the id the agent gave the session, which is what row() and host->lastSessionId
        // work with.
        return startAgentSession(waitFor(state().openClient(host, trustAlways())), name, {{"device", "Pixel 8"}});
    }

    // Opens the sheet and waits until its list has loaded.
    SessionsSheet* openSheet(Clock* clock = &Clock::system()) {
        // Not waited for, as the test goes on to use the sheet while it is open.
        showSessions(context(), state(), host, false, clock).detach();
        SessionsSheet* sheet = nullptr;
        // The sheet appears some time after the call, so each poll looks for it again and then
        // asks whether its list is complete. A timeout is reported but does not stop the test, and
        // the result may then be null.
        EXPECT_TRUE(waitUntil([&] {
            sheet = app->window->findChild<SessionsSheet*>();
            return sheet && !sheet->model().loading();
        }));
        settle();
        return sheet;
    }

    static std::vector<ListTile*> rows(SessionsSheet* sheet) {
        std::vector<ListTile*> found;
        for (ListTile* tile : sheet->findChildren<ListTile*>(QStringLiteral("session")))
            if (tile->isVisibleTo(sheet)) found.push_back(tile);
        return found;
    }
    // Null means that the session is not on show, and tests use it to check just that. The id is
    // the bare one for the user's own sessions and "owner/id" for those of others.
    static ListTile* row(SessionsSheet* sheet, const QString& id) {
        for (ListTile* tile : rows(sheet))
            if (tile->property("sessionId").toString() == id) return tile;
        return nullptr;
    }

    // The terminal that the sheet's choice opened, once it is connected.
    TerminalScreen* openedTerminal() {
        // Reads the current tab afresh in each poll, because the tabs screen, the tab and the
        // connection come one after another. After a timeout the result is null or a screen that
        // has not connected.
        TerminalScreen* screen = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            TerminalTabsScreen* tabs = TerminalTabsScreen::live();
            screen = tabs && tabs->count() > 0 ? tabs->screen(tabs->current()) : nullptr;
            return screen && screen->linkState() == LinkState::connected;
        }));
        return screen;
    }

    void pickMenuEntry(ListTile* tile, const QString& text) {
        clickOn(tile->findChild<QAbstractButton*>(QStringLiteral("sessionMenu")));
        QMenu* menu = nullptr;
        // The popup is found through the application, as the menu may not exist before the click.
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(waitUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        }));
        for (QAction* action : menu->actions())
            if (action->text() == text) {
                // An open popup holds the mouse and the keyboard, and the chosen action leads to a
                // dialog that needs them, so the menu is closed first. Triggering the action does
                // not need an open menu.
                menu->close();
                action->trigger();
                settle();
                return;
            }
        FAIL() << "no menu entry " << text.toStdString();
    }

    // Fills the share or hand-over dialog and confirms it.
    void answerShare(const char* name, const QString& user, bool viewOnly) {
        QDialog* dialog = waitForDialog(QString::fromUtf8(name));
        ASSERT_TRUE(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("serverUser"));
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"));
        // An empty user cannot be confirmed. Neither can one that starts with a digit, such as
        // "1bob", whereas "  bob " is accepted, so blanks around the name do no harm.
        EXPECT_FALSE(confirm->isEnabled());
        field->setText(QStringLiteral("1") + user);
        EXPECT_FALSE(confirm->isEnabled());
        field->setText(QStringLiteral("  ") + user + u' ');
        EXPECT_TRUE(confirm->isEnabled());
        // The switch is looked up just when it is wanted, so the hand-over dialog can be answered
        // here without one.
        if (viewOnly) dialog->findChild<SwitchTile*>(QStringLiteral("viewOnly"))->control()->setChecked(true);
        clickOn(confirm);
        settle();
    }

    std::unique_ptr<ShownApp> app;
    // A borrowed pointer: this class asks the base for the server and does not delete it.
    Sshd* sshd = nullptr;
    HostPtr host;
};

}  // namespace

TEST_F(SessionsSheetTest, PickingASessionAttachesToItAndTheLastOneIsChecked) {
    const QString one = startSession(QStringLiteral("one"));
    const QString two = startSession(QStringLiteral("two"));
    // Set before the sheet opens, so that the mark of the last session has a row to go to.
    host->lastSessionId = one;
    SessionsSheet* sheet = openSheet();
    ASSERT_EQ(rows(sheet).size(), 2u);
    EXPECT_TRUE(row(sheet, one)->findChild<QWidget*>(QStringLiteral("lastSession")));
    EXPECT_FALSE(row(sheet, two)->findChild<QWidget*>(QStringLiteral("lastSession")));
    EXPECT_TRUE(visibleTexts(*sheet).contains(texts().sessionsOn(QStringLiteral("web"))));
    EXPECT_TRUE(row(sheet, two)->subtitleLabel()->text().contains(QStringLiteral(" · ") + two));

    clickOn(row(sheet, two));
    TerminalScreen* screen = openedTerminal();
    ASSERT_TRUE(screen);
    // The cast succeeds just for a terminal that runs on an agent session, so it also proves the
    // kind of connection.
    auto* agent = dynamic_cast<AgentSession*>(screen->session());
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->session(), two);
    // Choosing a row moves the mark: the host now remembers "two" in place of "one".
    EXPECT_EQ(host->lastSessionId, two);
    // The user's own session is opened plainly, neither taken over nor read-only.
    EXPECT_FALSE(screen->target().take || screen->target().viewOnly);
}

TEST_F(SessionsSheetTest, EndingTheLastSessionMakesTheNextOpenStartANewOne) {
    const QString one = startSession(QStringLiteral("one"));
    const QString two = startSession(QStringLiteral("two"));
    host->lastSessionId = one;
    SessionsSheet* sheet = openSheet();
    clickOn(row(sheet, one)->findChild<QAbstractButton*>(QStringLiteral("endSession")));
    QDialog* ask = waitForDialog(QStringLiteral("endSessionDialog"));
    ASSERT_TRUE(ask);
    EXPECT_TRUE(visibleTexts(*ask).contains(QStringLiteral("End \"one\"?")));
    EXPECT_EQ(host->lastSessionId, one);  // only once the agent confirmed
    clickOn(findButton(*ask, texts().endSession()));
    // Both conditions are needed: a list that is still loading says nothing yet, and one that has
    // loaded must have lost exactly the ended session.
    ASSERT_TRUE(waitUntil([&] { return !sheet->model().loading() && rows(sheet).size() == 1u; }));
    EXPECT_TRUE(row(sheet, two));
    // The id is cleared rather than moved to the remaining session; that is what makes the next
    // open start a new one.
    EXPECT_FALSE(host->lastSessionId);

    // The next open starts a new session: neither of the two.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the widget that holds the sheet, so closing it does not depend on which
    // window has the keyboard.
    QApplication::sendEvent(sheet->parentWidget(), &escape);
    settle();
    openTerminal(context(), state(), TerminalTarget(host));
    TerminalScreen* screen = openedTerminal();
    ASSERT_TRUE(screen);
    // The id is optional and is dereferenced in the next checks, so its absence has to stop the
    // test here.
    ASSERT_TRUE(host->lastSessionId);
    EXPECT_NE(*host->lastSessionId, one);
    EXPECT_NE(*host->lastSessionId, two);
}

TEST_F(SessionsSheetTest, AViewOnlyShareIsWatchedReadOnlyByTheOtherUser) {
    if (Sshd::realAgent()) GTEST_SKIP() << "the stand-in's user knob plays the other user";
    const QString id = startSession(QStringLiteral("web"));
    SessionsSheet* sheet = openSheet();
    pickMenuEntry(row(sheet, id), texts().shareMenu());
    answerShare("shareDialog", QStringLiteral("ostrelpeer1"), true);
    // The row is looked up again in each poll, because the list is reloaded after the change and
    // an earlier tile may be gone.
    ASSERT_TRUE(waitUntil([&] {
        ListTile* tile = row(sheet, id);
        return tile && tile->subtitleLabel()->text().contains(texts().sharedWith(QStringLiteral("ostrelpeer1 (👁)")));
    }));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(sheet->parentWidget(), &escape);
    settle();

    // The other user sees it as a view-only share and attaches read-only.
    sshd->setAgentKnob(QStringLiteral("user"), QStringLiteral("ostrelpeer1"));
    sheet = openSheet();
    // A session of somebody else is listed under its owner's name, a slash and the owner's id for
    // it.
    const QString shared = keyUserName() + u'/' + id;
    ASSERT_TRUE(row(sheet, shared));
    const QString subtitle = row(sheet, shared)->subtitleLabel()->text();
    EXPECT_TRUE(subtitle.startsWith(texts().sessionFrom(keyUserName()) + QStringLiteral(" · ") + texts().sessionViewOnly()))
        << subtitle.toStdString();
    // The one it is shared with gets no button to end it.
    EXPECT_FALSE(row(sheet, shared)->findChild<QAbstractButton*>(QStringLiteral("endSession")));
    clickOn(row(sheet, shared));
    TerminalScreen* screen = openedTerminal();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->target().viewOnly);
    EXPECT_TRUE(screen->view()->isReadOnly());
    // Keys typed into it go nowhere.
    QSignalSpy typed(screen->view(), &TerminalView::input);
    screen->window()->activateWindow();
    // The view gets the focus first; otherwise a count of zero could just mean that the keys went
    // to another widget.
    screen->view()->setFocus();
    typeText(QStringLiteral("echo typed-by-peer\r"));
    settle();
    EXPECT_EQ(typed.count(), 0);
}

TEST_F(SessionsSheetTest, AHandoverIsWatchedUntilTakenAndAFailedLookKeepsTheWatch) {
    if (Sshd::realAgent()) GTEST_SKIP() << "the stand-in's knobs refuse a look and play the other user";
    const QString id = startSession(QStringLiteral("web"));
    // The sheet takes its time from this clock, so the test decides when the next look at the list
    // is due.
    FakeClock clock;
    SessionsSheet* sheet = openSheet(&clock);
    pickMenuEntry(row(sheet, id), texts().handOverMenu());
    answerShare("handOverDialog", QStringLiteral("ostrelpeer1"), false);
    ASSERT_TRUE(waitUntil([&] { return sheet->model().watching(); }));

    // A look that fails keeps the list and the watch.
    sshd->setAgentKnob(QStringLiteral("refuse_list"), QStringLiteral("busy"));
    // Two kinds of time are at work: the fake clock makes the look due, while the request itself
    // goes to a real server and needs the real wait further down.
    clock.advance(4s);
    ASSERT_TRUE(waitUntil([&] { return !sheet->model().loading(); }));
    QTest::qWait(500);  // the look goes out and fails
    settle();
    EXPECT_TRUE(sheet->model().watching());
    EXPECT_TRUE(row(sheet, id));
    // Refusals stop here, so that the looks that follow can get an answer again.
    sshd->setAgentKnob(QStringLiteral("refuse_list"), {});

    // The other user takes it: the next look no longer finds it, and the watch ends.
    sshd->setAgentKnob(QStringLiteral("user"), QStringLiteral("ostrelpeer1"));
    // Asks the agent directly, without the sheet, and sees the one session on offer with its
    // hand-over flag.
    auto offered = waitFor(listAgentSessions(opener()));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_TRUE(offered[0].handover);
    TerminalTarget take(host);
    // The target names the host and says "take"; which session to take is given through the host's
    // last id, here in its "owner/id" form.
    host->lastSessionId = offered[0].id;
    take.take = true;
    openTerminal(context(), state(), take);
    TerminalScreen* screen = openedTerminal();
    ASSERT_TRUE(screen);
    // The sheet belongs to the user who gave the session away, so its next looks must be answered
    // as that user again.
    sshd->setAgentKnob(QStringLiteral("user"), {});
    // A look may need more than one step, so time moves on in steps of 4 s, each followed by up to
    // 1 s of real waiting. The loop stops as soon as the watch ends and gives up after 20 steps,
    // 80 s of fake time.
    for (int i = 0; i < 20 && sheet->model().watching(); ++i) {
        clock.advance(4s);
        waitUntil([&] { return !sheet->model().watching(); }, 1000);
    }
    EXPECT_FALSE(sheet->model().watching());
    EXPECT_FALSE(row(sheet, id));
}

TEST_F(SessionsSheetTest, OldAgentsAndRefusalsAreToldInADialog) {
    if (Sshd::realAgent()) GTEST_SKIP() << "old agents and refusals come from the stand-in's knobs";
    const QString id = startSession(QStringLiteral("web"));
    SessionsSheet* sheet = openSheet();
    // An agent that is too old is reported in the app's own words, while a refusal is shown in the
    // words the agent sent.
    const struct {
        const char* knob;
        const char* value;
        QString told;
    } cases[] = {
        {"old_agent", "1", texts().agentTooOld()},
        {"refuse_ctl", "sharing is off on this server", QStringLiteral("sharing is off on this server")},
    };
    for (const auto& c : cases) {
        sshd->setAgentKnob(QString::fromUtf8(c.knob), QString::fromUtf8(c.value));
        pickMenuEntry(row(sheet, id), texts().shareMenu());
        answerShare("shareDialog", QStringLiteral("bob"), false);
        QDialog* told = waitForDialog(QStringLiteral("sessionControlFailed"));
        ASSERT_TRUE(told);
        EXPECT_TRUE(visibleTexts(*told).contains(c.told)) << visibleTexts(*told).join(u'|').toStdString();
        clickOn(findButton(*told, texts().ok()));
        settle();
        sshd->setAgentKnob(QString::fromUtf8(c.knob), {});
        // The next round clicks a menu in this row, so the reload after the failure has to be over
        // and the row back in place.
        ASSERT_TRUE(waitUntil([&] { return !sheet->model().loading() && row(sheet, id); }));
    }
}

TEST_F(SessionsSheetTest, TemplatesStartNamedSessionsAndNewSessionAsks) {
    // The template has the same name as the session started below. Starting it must not join that
    // session, so the new one is called "one-2".
    host->templates = {SessionTemplate{QStringLiteral("one"), QStringLiteral("~/one"), QStringLiteral("cat")}};
    startSession(QStringLiteral("one"));
    SessionsSheet* sheet = openSheet();
    auto* tile = sheet->findChild<ListTile*>(QStringLiteral("template"));
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->subtitleLabel()->text(), QStringLiteral("~/one  $ cat"));
    clickOn(tile);
    TerminalScreen* screen = openedTerminal();
    ASSERT_TRUE(screen);
    // Checked before its fields are read, as a target for an existing session would have no
    // request in it.
    ASSERT_TRUE(screen->target().newSession);
    EXPECT_EQ(screen->target().newSession->name, QStringLiteral("one-2"));
    EXPECT_TRUE(screen->target().newSession->mkdir);
}

// An empty list, then "New session": the dialog's name becomes a session the agent starts in
// a folder of that name, lists and remembers as the last one.
TEST_F(SessionsSheetTest, NewSessionAsksAndTheAgentStartsItInItsOwnFolder) {
    SessionsSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(rows(sheet).empty());
    EXPECT_TRUE(sheet->findChild<ListTile*>(QStringLiteral("noSessions")));
    clickOn(sheet->findChild<ListTile*>(QStringLiteral("newSession")));
    QDialog* dialog = waitForDialog(QStringLiteral("newSessionDialog"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>(QStringLiteral("sessionName"))->setText(QStringLiteral("build"));
    clickOn(dialog->findChild<QPushButton*>(QStringLiteral("startButton")));
    TerminalScreen* screen = openedTerminal();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->target().newSession);
    EXPECT_EQ(screen->target().newSession->name, QStringLiteral("build"));
    // The agent creates the folder on the server's side, which need not have happened yet when the
    // terminal connects, so the file system is polled.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(sshd->home() + QStringLiteral("/build")).isDir(); }));

    // Asks the agent over a further connection, so the session is confirmed by its own list and
    // not just by what the app shows.
    const auto listed = waitFor(listAgentSessions(opener()));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, QStringLiteral("build"));
    EXPECT_TRUE(listed[0].alive);
    EXPECT_EQ(host->lastSessionId, listed[0].id);
}

TEST_F(SessionsSheetTest, Pictures) {
    if (Sshd::realAgent()) GTEST_SKIP() << "the stand-in's knob lists sessions of other users";
    const QString id = startSession(QStringLiteral("web"));
    host->lastSessionId = id;
    host->templates = {SessionTemplate{QStringLiteral("api"), QStringLiteral("~/api"), QStringLiteral("npm run dev")}};
    // Shared directly through the agent and not through the dialogs, so that the user's own row
    // shows a view-only share in the pictures.
    waitFor(controlAgentSession(opener(), id, AgentControl::share, QStringLiteral("carol"), true));
    // Sessions of other kinds, as the agent would list them; one with hostile text.
    sshd->setAgentKnob(QStringLiteral("extra_sessions"), QStringLiteral(
        R"([{"id":"s0000001","name":"build","interrupted":true,"last_active":1765686780},)"
        R"({"id":"alice/s0000002","name":"logs","alive":true,"owner":"alice","mode":"view","fg":"tail","last_active":1765600000},)"
        R"({"id":"bob/s0000003","name":"deploy\u202e\u001b[31m","alive":true,"owner":"bob","mode":"full","fg":"vim","devices":["?","Pixel 8"],"last_active":1765500000},)"
        R"({"id":"dave/s0000004","name":"db","alive":true,"owner":"dave","handover":true,"last_active":1765400000}])"));
    SessionsSheet* sheet = openSheet();
    // The user's own "web" and the four sessions added by the knob.
    ASSERT_EQ(rows(sheet).size(), 5u);
    EXPECT_TRUE(row(sheet, QStringLiteral("dave/s0000004"))->subtitleLabel()->text().startsWith(texts().handsOverToYou(QStringLiteral("dave"))));
    // The direction override and the escape character are taken out, while the printable rest of
    // the colour sequence stays as harmless text: "[31m".
    EXPECT_EQ(row(sheet, QStringLiteral("bob/s0000003"))->titleLabel()->text(), QStringLiteral("deploy[31m"));
    // Two devices are counted, and the one listed as "?" is shown with the words for another
    // device.
    EXPECT_TRUE(row(sheet, QStringLiteral("bob/s0000003"))->subtitleLabel()->text().contains(
        texts().openOnDevices(2, texts().anotherDevice() + QStringLiteral(", Pixel 8"))));
    settle();
    // The list is reloaded and waited for inside the callback, so that no picture shows it half
    // loaded.
    screenshots(state(), *app->window, QStringLiteral("sessions-sheet"), [&] {
        sheet->model().refresh();
        waitUntil([&] { return !sheet->model().loading(); });
        settle();
    });
}
