// The terminal screen against a real sshd with the agent stand-in: connecting with the
// trust and password questions, how a session ends, and replayed history.

#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QPushButton>

#include "core/diag/diag.h"

#include "core/session/agent_session.h"
#include "l10n/app_localizations.h"
#include "ui/theme/app_theme.h"
#include "workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

QPushButton* button(QWidget& root, const char* name) {
    return root.findChild<QPushButton*>(QString::fromUtf8(name));
}

bool endedBarShown(TerminalScreen& screen) {
    QWidget* bar = screen.findChild<QWidget*>(QStringLiteral("endedBar"));
    return bar && bar->isVisibleTo(&screen);
}

void setTheme(AppState& state, ThemeMode mode) {
    waitFor(state.settings().update([mode](SettingsValues& values) { values.themeMode = mode; }));
    applyAppTheme(state.settings());
}

using WorkspaceScreenTest = WorkspaceTest;

}  // namespace

TEST_F(WorkspaceScreenTest, FirstConnectAsksTrustOnceAndTheAddressThatAnsweredGoesFirst) {
    Sshd* sshd = startSshd();
    sshd->installAgent();
    // Nothing listens on the first address's port: the second one answers.
    HostPtr host = hostFor(*sshd, "web", SessionMode::agent);
    host->addresses = {QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.1")};
    waitFor(state->addAll({host}));
    DialogScript dialogs;
    dialogs.answer = [](QDialog*) { return texts().trustAction(); };

    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
    EXPECT_EQ(dialogs.seen[QStringLiteral("trustDialog")], 1);
    EXPECT_EQ(host->fingerprint, sshd->hostFingerprint());
    EXPECT_EQ(host->addresses, (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")}));
    ASSERT_TRUE(waitUntil([&] {
        const std::string saved = readFile(state->hostStore().path());
        return saved.find(sshd->hostFingerprint().toStdString()) != std::string::npos &&
               saved.find("\"127.0.0.1\",\"127.0.0.3\"") != std::string::npos;
    }));
    ASSERT_TRUE(host->lastSessionId);  // the new session's id, for the next open

    // A cut: the pinned key races both addresses and nobody is asked again.
    sshd->killConnections();
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::reconnecting; }));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
    EXPECT_EQ(dialogs.seen[QStringLiteral("trustDialog")], 1);
}

TEST_F(WorkspaceScreenTest, RefusedPasswordEndsWithTheRedLineAndKeepsTheSession) {
    if (!Sshd::ensurePasswordUser()) GTEST_SKIP() << "cannot make the password user";
    SshdOptions options;
    options.passwordLogin = true;
    Sshd* sshd = startSshd(options);
    HostPtr host = hostFor(*sshd, "db", SessionMode::agent);
    host->user = Sshd::passwordUser();
    host->auth = AuthMethod::password;
    host->fingerprint = sshd->hostFingerprint();
    host->lastSessionId = QStringLiteral("kept-id");
    waitFor(state->upsert(host, QStringLiteral("not the password")));
    DialogScript dialogs;
    dialogs.answer = [](QDialog*) { return texts().cancel(); };  // no new password

    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::ended; }, 30000));
    EXPECT_EQ(dialogs.seen[QStringLiteral("passwordDialog")], 1);  // asked again once
    const QString text = screenText(*screen);
    EXPECT_TRUE(text.contains(QStringLiteral("[session ended]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(texts().passwordRefusedLine().left(40))) << text.toStdString();
    EXPECT_EQ(host->lastSessionId, QStringLiteral("kept-id"));
    EXPECT_TRUE(endedBarShown(*screen));
    EXPECT_EQ(button(*screen, "againButton")->text(), QStringLiteral("Connect again"));

    // "Connect again" asks for a fresh screen on the same server.
    std::optional<TerminalTarget> replacement;
    QObject::connect(screen, &TerminalScreen::replaceRequested,
                     [&](const TerminalTarget& target) { replacement = target; });
    button(*screen, "againButton")->click();
    ASSERT_TRUE(replacement);
    EXPECT_EQ(replacement->host, host);
    EXPECT_FALSE(replacement->newSession);
}

TEST_F(WorkspaceScreenTest, ExitZeroWritesTheDimLineAndOffersANewSession) {
    Sshd* sshd = startSshd();
    HostPtr host = hostFor(*sshd, "plain", SessionMode::plain);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));
    setTheme(*state, ThemeMode::light);

    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
    screen->send(QStringLiteral("exit 0\r"));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::ended; }));
    ASSERT_TRUE(waitUntil([&] { return screenText(*screen).contains(QStringLiteral("[session ended, code 0]")); }));
    EXPECT_TRUE(endedBarShown(*screen));
    EXPECT_EQ(button(*screen, "againButton")->text(), QStringLiteral("New session"));
    EXPECT_EQ(button(*screen, "closeButton")->text(), QStringLiteral("Close"));
    screenshot(*screen, QStringLiteral("terminal-ended-light"));
    setTheme(*state, ThemeMode::dark);
    settle();
    screenshot(*screen, QStringLiteral("terminal-ended-dark"));
}

TEST_F(WorkspaceScreenTest, ReconnectingBannerShowsTheLastError) {
    Sshd* sshd = startSshd();
    sshd->installAgent();
    HostPtr host = hostFor(*sshd, "web", SessionMode::agent);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));
    setTheme(*state, ThemeMode::light);

    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
    screen->send(QStringLiteral("ls --color=always /\r"));
    ASSERT_TRUE(waitUntil([&] { return screenText(*screen).contains(QStringLiteral("proc")); }));
    sshd->stop();  // the server is gone: every attempt fails
    QLabel* banner = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        banner = nullptr;
        for (QLabel* label : screen->findChildren<QLabel*>())
            if (label->isVisibleTo(screen) && label->text().startsWith(QStringLiteral("Reconnecting…")) &&
                label->text().contains(u'('))
                banner = label;
        return banner != nullptr;
    }, 30000));
    screenshot(*screen, QStringLiteral("terminal-reconnecting-light"));
    setTheme(*state, ThemeMode::dark);
    settle();
    screenshot(*screen, QStringLiteral("terminal-reconnecting-dark"));
}

TEST_F(WorkspaceScreenTest, RepliesToQueriesInReplayedHistoryAreNotSent) {
    Sshd* sshd = startSshd();
    sshd->installAgent();
    HostPtr host = hostFor(*sshd, "web", SessionMode::agent);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));

    // Live output with a cursor position query: the terminal answers, and the program sees
    // the answer (the tty echoes it as ^[[1;1R).
    TerminalTarget target(host);
    NewSession probe;
    probe.name = QStringLiteral("probe");
    probe.cmd = QStringLiteral("printf '\\033[H\\033[2J\\033[6n'; cat -v");
    target.newSession = probe;
    TerminalScreen* first = open(target);
    ASSERT_TRUE(waitUntil([&] { return screenText(*first).contains(QStringLiteral("^[[1;1R")); }));
    ASSERT_TRUE(host->lastSessionId);
    closeWindows();  // detaches; the session lives on in the agent

    // The same session opened again: its history comes back as replay, query included,
    // and this time the answer is dropped.
    Diag::instance().resetForTesting();
    TerminalScreen* second = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screenText(*second).contains(QStringLiteral("^[[1;1R")); }));
    EXPECT_TRUE(logText().contains(QStringLiteral("drop terminal reply during history replay")));
    second->send(QStringLiteral("x\r"));
    // cat -v prints the line it read: one answer (the live one) and the x.
    ASSERT_TRUE(waitUntil([&] { return screenText(*second).contains(QStringLiteral("^[[1;1Rx\n^[[1;1Rx")); }))
        << screenText(*second).toStdString();
    EXPECT_EQ(screenText(*second).count(QStringLiteral("1;1R")), 2);
}

namespace {

// A screen whose server never answers (nothing listens on its port): for what the screen
// does on its own.
HostPtr unreachableHost() {
    auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")}, QStringLiteral("nowhere"),
                                       QStringLiteral("root"));
    host->port = freePort();
    host->mode = SessionMode::plain;
    return host;
}

void dragSelect(TerminalView& view, int fromColumn, int fromRow, int toColumn, int toRow) {
    const QPoint from = view.cellRect(fromColumn, fromRow).center();
    const QPoint to = view.cellRect(toColumn, toRow).center();
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, to);
}

}  // namespace

TEST_F(WorkspaceScreenTest, LatchedModifiersApplyToTheNextKeyOnly) {
    TerminalScreen* screen = open(TerminalTarget(unreachableHost()));
    struct Case {
        bool ctrl, alt;
        QByteArray typed, sent;
        bool stillArmed;
    };
    const Case cases[] = {
        {false, false, "a", "a", false},
        {true, false, "a", "\x01", false},
        {true, false, "C", "\x03", false},
        {true, false, "[", "\x1b", false},
        {true, false, "1", "1", false},            // no control form: sent as typed
        {true, false, "\x1b[A", "\x1b[A", true},   // an arrow key leaves the latch armed
        {false, true, "x", "\x1bx", false},
        {true, true, "c", "\x1b\x03", false},
        {false, true, "\x1bOP", "\x1bOP", true},   // F1 too
    };
    for (const Case& c : cases) {
        screen->setLatches(c.ctrl, c.alt);
        EXPECT_EQ(screen->applyModifiers(c.typed), c.sent) << c.typed.toHex().toStdString();
        EXPECT_EQ(screen->ctrlLatched() || screen->altLatched(), c.stillArmed) << c.typed.toHex().toStdString();
    }
}

TEST_F(WorkspaceScreenTest, SelectionBarMovesDownForASelectionNearTheTop) {
    TerminalScreen* screen = open(TerminalTarget(unreachableHost()));
    TerminalView* view = screen->view();
    QByteArray text = "\x1b[H\x1b[2J";
    for (int i = 0; i < 20; ++i) text += "line " + QByteArray::number(i) + "   \r\n";
    view->feed(text);
    ASSERT_TRUE(waitUntil([&] { return view->pendingOutput() == 0 && view->rowText(19) == QStringLiteral("line 19"); }));
    QWidget* bar = screen->findChild<QWidget*>(QStringLiteral("selectionBar"));

    dragSelect(*view, 0, 10, 9, 11);
    settle();
    ASSERT_TRUE(bar->isVisibleTo(screen));
    EXPECT_LT(bar->y(), view->y());  // above the terminal
    EXPECT_EQ(view->selectedText(), QStringLiteral("line 10\nline 11"));

    dragSelect(*view, 0, 1, 9, 2);
    settle();
    ASSERT_TRUE(bar->isVisibleTo(screen));
    EXPECT_GT(bar->y(), view->y());  // below it: the selection would sit under the bar
    screenshot(*screen, QStringLiteral("terminal-selection-bar-bottom"));

    // "Copy" puts the text on the clipboard and ends the selection.
    button(*screen, "copyButton")->click();
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("line 1\nline 2"));
    EXPECT_FALSE(view->hasSelection());
    EXPECT_FALSE(bar->isVisibleTo(screen));
}
