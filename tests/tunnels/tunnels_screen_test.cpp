// The tunnels sheet and the terminal screen's forwards against a real sshd: forwards start
// with the first connect, their active count shows in the app bar and the menu, the sheet
// shows every state and starts and stops forwards, and closing the screen ends them.

#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "core/tunnels/tunnel_runner.h"
#include "l10n/app_localizations.h"
#include "support/fake_clock.h"
#include "tunnels/tunnel_test_support.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/switch.h"
#include "ui/theme/app_theme.h"
#include "ui/tunnels/tunnels_sheet.h"
#include "workspace/workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

using TunnelsScreenTest = WorkspaceTest;

// Makes a real TCP connection to loopback and gives it up to two seconds. A port with no listener
// normally refuses at once, so a false answer tends to come early. The probe closes when it goes
// out of scope.
bool listens(int port) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return probe.waitForConnected(2000);
}

// Searches the widgets of the whole application, so it does not matter which parent the sheet was
// given. The cast rests on the object name alone: nothing but a BottomSheet may be called
// "tunnelsSheet". The result is null when the wait gives up, so callers have to check it.
BottomSheet* shownSheet() {
    BottomSheet* found = nullptr;
    waitUntil([&] {
        for (QWidget* top : QApplication::allWidgets())
            if (top->objectName() == QStringLiteral("tunnelsSheet") && top->isVisible())
                found = static_cast<BottomSheet*>(top);
        return found != nullptr;
    });
    return found;
}

}  // namespace

// Pins the wording for each state, with and without a detail text.
TEST(TunnelStateText, EveryState) {
    const AppLocalizations& l10n = texts();
    EXPECT_EQ(tunnelStateText(l10n, {TunnelState::stopped, {}}), QStringLiteral("Stopped"));
    EXPECT_EQ(tunnelStateText(l10n, {TunnelState::starting, {}}), QStringLiteral("Starting…"));
    EXPECT_EQ(tunnelStateText(l10n, {TunnelState::active, {}}), QStringLiteral("Active"));
    // The detail is passed in but must not show up: a busy port reads the same whatever the server
    // said.
    EXPECT_EQ(tunnelStateText(l10n, {TunnelState::portBusy, QStringLiteral("server refused the port")}),
              QStringLiteral("Port in use"));
    EXPECT_EQ(tunnelStateText(l10n, {TunnelState::error, QStringLiteral("connection closed")}),
              QStringLiteral("Error: connection closed"));
    // Without a detail the prefix stays as it is, with its colon and trailing space.
    EXPECT_EQ(tunnelStateText(l10n, {TunnelState::error, {}}), QStringLiteral("Error: "));
    EXPECT_EQ(tunnelStateText(l10n, {TunnelState::reconnecting, {}}), QStringLiteral("Reconnecting…"));
    EXPECT_EQ(l10n.tunnelsActiveOne(), QStringLiteral("1 port forward active"));
    EXPECT_EQ(l10n.tunnelsActiveMany(3), QStringLiteral("3 port forwards active"));
}

// Of the three forwards two start by themselves, so the runner, the app bar button and the menu
// entry must all say 2.
TEST_F(TunnelsScreenTest, FirstConnectStartsForwardsAndTheAppBarCountsThem) {
    Sshd* sshd = startSshd();
    ThreadServer http(httpAnswer("ok\n"));
    HostPtr host = hostFor(*sshd, "db", SessionMode::plain);
    // The host already carries the server's fingerprint; nothing in this test would answer a
    // question about an unknown key.
    host->fingerprint = sshd->hostFingerprint();
    PortForward manual = forwardOf(ForwardKind::local, freePort(), http.port());
    // Kept out of the automatic start, so that a count of 3 would show the flag was ignored.
    manual.autoStart = false;
    host->forwards = {forwardOf(ForwardKind::local, freePort(), http.port()),
                      forwardOf(ForwardKind::dynamic, freePort()), manual};
    waitFor(state->addAll({host}));

    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
    // Forwards come up after the link does, hence a second wait. Only then do the checks on the
    // button's number make sense.
    ASSERT_TRUE(waitUntil([&] { return screen->tunnels()->active() == 2; }));
    EXPECT_FALSE(screen->tunnels()->isRunning(manual));
    auto* button = screen->findChild<QToolButton*>(QStringLiteral("tunnelsButton"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("2"));
    EXPECT_EQ(button->toolTip().contains(QStringLiteral("2 port forwards active")), true);
    // An active state alone does not prove that data flows. The request enters at the listening
    // port of the first forward and must bring back the body that the HTTP server behind it sends.
    const ProcessResult through = runLive(
        QStringLiteral("curl"), {"-sS", "--max-time", "20", QStringLiteral("http://127.0.0.1:%1/").arg(host->forwards[0].l)});
    EXPECT_EQ(through.out, QStringLiteral("ok\n")) << through.err.toStdString();

    // The menu entry says the same.
    screen->showToolsMenu();
    QMenu* menu = nullptr;
    // The assignment inside the condition is intended: each poll stores what it found, so a
    // successful wait leaves the menu in the variable.
    ASSERT_TRUE(waitUntil([&] { return (menu = screen->findChild<QMenu*>(QStringLiteral("terminalMenu"))); }));
    auto* entry = menu->findChild<QAction*>(QStringLiteral("tunnels"));
    ASSERT_TRUE(entry);
    // QMenu shows what follows the tab in its shortcut column, so the count stands apart from the
    // entry's name.
    EXPECT_EQ(entry->text(), QStringLiteral("Tunnels\t2 port forwards active"));
    menu->close();
    settle();
    // The app bar alone: the terminal below keeps its own colours in both themes.
    auto* bar = screen->findChild<QWidget*>(QStringLiteral("terminalAppBar"));
    ASSERT_TRUE(bar);
    screenshots(*state, *bar, QStringLiteral("terminal-tunnels-count"),
                [&] { applyAppTheme(state->settings()); });

    // A reconnect of the terminal does not start them again; closing the screen ends them.
    const int port = host->forwards[0].l;
    closeWindows();
    // Polled, because the listener need not be gone the moment the windows close. A failed
    // connection shows that the forward ended with its screen.
    EXPECT_TRUE(waitUntil([&] { return !listens(port); }));
}

// Brings five forwards into five different states at once. The runner is built here and not by a
// terminal screen, so that a fake clock and a connect function of the test's own can hold each
// state still while the sheet is examined.
TEST_F(TunnelsScreenTest, SheetShowsEveryStateAndItsSwitchesStartAndStop) {
    Sshd* sshd = startSshd();
    ThreadServer http(httpAnswer("ok\n"));
    HostPtr host = hostFor(*sshd, "db", SessionMode::plain);
    host->fingerprint = sshd->hostFingerprint();
    QTcpServer taken;
    // Occupies a port picked by the system. The server has to stay alive for as long as the busy
    // forward is meant to find its port taken.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    const PortForward active = forwardOf(ForwardKind::local, freePort(), http.port());
    const PortForward busy = forwardOf(ForwardKind::local, taken.serverPort(), 5432);
    PortForward failing = forwardOf(ForwardKind::remote, freePort(), 80);
    // The target host is not what makes this forward fail; its connection is refused before the
    // target matters.
    failing.h = QStringLiteral("db.internal");
    const PortForward coming = forwardOf(ForwardKind::remote, freePort(), http.port());
    PortForward stopped = forwardOf(ForwardKind::dynamic, freePort());
    stopped.autoStart = false;
    // This order gives the row numbers used further down: active is row 0, busy 1, failing 2,
    // coming 3 and stopped 4.
    host->forwards = {active, busy, failing, coming, stopped};
    waitFor(state->addAll({host}));

    FakeClock clock;
    bool refuseNext = true;
    ConnectOptions options = optionsFor(*sshd);
    // Both the connection and the runner use this clock, which is declared before the runner and
    // so outlives it.
    options.clock = &clock;
    auto runner = TunnelRunner::create(
        [&, options]() -> Task<std::shared_ptr<SshClient>> {
            // The exchange hands back the old true and leaves false, so exactly the first connect
            // throws and later ones reach the real server.
            if (std::exchange(refuseNext, false)) throw SshAuthRefused(QStringLiteral("authentication refused"));
            co_return (co_await connectSsh(options)).client;
        },
        clock);
    // The order matters: the failing forward must be first to use up the one refusal. If busy went
    // first, it would end in the error state without trying its port.
    waitFor(runner->start(failing));
    waitFor(runner->start(busy));
    waitFor(runner->start(coming));
    ASSERT_EQ(runner->status(failing).state, TunnelState::error);
    ASSERT_EQ(runner->status(busy).state, TunnelState::portBusy);
    // The one counted is the coming forward; those in error or with a busy port do not count.
    ASSERT_EQ(runner->active(), 1);
    // Cutting the connection moves the running forward to reconnecting. Its pause runs on the fake
    // clock, which stands still, so the state lasts until the clock is advanced.
    sshd->killConnections();
    ASSERT_TRUE(waitUntil([&] { return runner->status(coming).state == TunnelState::reconnecting; }));
    // Started meanwhile, it opens a connection of its own; the remote one waits for its pause.
    waitFor(runner->start(active));
    ASSERT_EQ(runner->status(active).state, TunnelState::active);

    QWidget window;
    window.resize(560, 720);
    window.show();
    // Detached and not awaited, since the test has to work with the sheet while it is open.
    showTunnels(&window, *state, host, runner).detach();
    BottomSheet* sheet = shownSheet();
    ASSERT_TRUE(sheet);
    settle();
    const QStringList shown = visibleTexts(*sheet);
    for (const QString& text : {QStringLiteral("Tunnels"), QStringLiteral("Active"), QStringLiteral("Port in use"),
                                QStringLiteral("Error: authentication refused"), QStringLiteral("Reconnecting…"),
                                QStringLiteral("Stopped"), QStringLiteral("Add tunnel"), active.toString()})
        EXPECT_TRUE(shown.contains(text)) << text.toStdString() << " in " << shown.join(u'|').toStdString();
    // Looks the row up again on each call and gives null when it is missing, so no switch pointer
    // is held while the sheet changes.
    auto switchOf = [&](int row) {
        auto* tile = sheet->findChild<ListTile*>(QStringLiteral("tunnel%1").arg(row));
        return tile ? tile->findChild<Switch*>() : nullptr;
    };
    // Checking the last row first guards the direct use of the switches below.
    ASSERT_TRUE(switchOf(4));
    EXPECT_TRUE(switchOf(0)->isChecked());
    EXPECT_FALSE(switchOf(1)->isChecked());  // port taken: off
    EXPECT_TRUE(switchOf(3)->isChecked());   // coming back: still on
    EXPECT_FALSE(switchOf(4)->isChecked());
    screenshots(*state, window, QStringLiteral("tunnels-sheet"), [&] { applyAppTheme(state->settings()); });

    // The link comes back by itself.
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return runner->status(coming).state == TunnelState::active; }));
    // The switch of a stopped forward starts it; that of a running one stops it.
    clickOn(switchOf(4));
    ASSERT_TRUE(waitUntil([&] { return runner->status(stopped).state == TunnelState::active; }));
    // The runner reports active before the sheet has necessarily caught up, so the switch is
    // awaited separately. It must also be enabled again.
    ASSERT_TRUE(waitUntil([&] { return switchOf(4) && switchOf(4)->isChecked() && switchOf(4)->isEnabled(); }));
    clickOn(switchOf(0));
    ASSERT_TRUE(waitUntil([&] { return runner->status(active).state == TunnelState::stopped; }));
    // Checked without polling: once the state reads stopped, the port must already be closed.
    EXPECT_FALSE(listens(active.l));
    sheet->finish(std::nullopt);
    // Awaited here, while the clock and the variables captured by the connect function still
    // exist.
    waitFor(runner->stopAll());
}
