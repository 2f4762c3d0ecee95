// The terminal screen's wheel against real tmux on a throwaway sshd: tmux says where it
// is (`display -p '#{pane_in_mode} #{scroll_position}'`), and the shell's output shows
// what reached it and in which order.

#include <QApplication>
#include <QFile>

#include "core/session/agent_session.h"
#include "support/run_process.h"
#include "workspace/workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

class TmuxScreenTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (IsSkipped()) return;
        if (runProcess(QStringLiteral("tmux"), {QStringLiteral("-V")}).exitCode != 0) GTEST_SKIP() << "needs tmux";
        QApplication::setWheelScrollLines(1);  // one notch, one step
    }

    TerminalScreen* openConnected(SessionMode mode) {
        HostPtr host = hostFor(*sshd, "tmux-box", mode);
        host->fingerprint = sshd->hostFingerprint();
        waitFor(state->addAll({host}));
        TerminalScreen* screen = open(TerminalTarget(host));
        EXPECT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
        return screen;
    }

    QStringList tmux(QStringList arguments) const {
        arguments.prepend(sshd->tmuxSocket());
        arguments.prepend(QStringLiteral("-S"));
        const ProcessResult result = runProcess(QStringLiteral("tmux"), arguments);
        return result.exitCode == 0 ? QStringList{result.out.trimmed()} : QStringList{};
    }
    // "1 5": in copy mode, five lines up; "0 ": not in copy mode.
    QString where() const {
        const QStringList out = tmux({"display", "-p", "#{pane_in_mode} #{scroll_position}"});
        return out.isEmpty() ? QStringLiteral("?") : out.first();
    }
    bool reaches(const QString& wanted) const {
        return waitUntil([&] { return where() == wanted; });
    }
    QString pane() const {
        const QStringList out = tmux({"capture-pane", "-p", "-S", "-"});
        return out.isEmpty() ? QString() : out.first();
    }
    bool paneShows(const QString& text) const {
        return waitUntil([&] { return pane().contains(text); });
    }

    // tmux started as a user does, with a screenful of history to scroll through.
    void startTmux(TerminalScreen& screen) {
        typeInto(screen, QStringLiteral("tmux\r"));
        ASSERT_TRUE(waitUntil([&] { return screen.view()->isAlternateScreen() && where().startsWith(u'0'); }));
        typeInto(screen, QStringLiteral("seq 1 200\r"));
        ASSERT_TRUE(paneShows(QStringLiteral("\n200\n")));
    }

    void wheel(TerminalScreen& screen, int notches) {
        ASSERT_TRUE(turnWheel(*screen.window(), screen.view()->mapTo(screen.window(), screen.view()->rect().center()),
                              notches));
    }

    void SetSettings(const std::function<void(SettingsValues&)>& change) {
        waitFor(state->settings().update(change));
    }

    Sshd* sshd = nullptr;
};

}  // namespace

TEST_F(TmuxScreenTest, WheelUpEntersCopyModeAndScrollsBackDownLeavesIt) {
    sshd = startSshd();
    TerminalScreen* screen = openConnected(SessionMode::plain);
    startTmux(*screen);
    wheel(*screen, 5);
    EXPECT_TRUE(reaches(QStringLiteral("1 5"))) << where().toStdString();
    EXPECT_EQ(screen->tmuxScroll().depth(), 5);
    wheel(*screen, -5);
    EXPECT_TRUE(reaches(QStringLiteral("0"))) << where().toStdString();
    EXPECT_TRUE(waitUntil([&] { return screen->tmuxScroll().idle(); }));
    EXPECT_FALSE(pane().contains(QStringLiteral("copy-mode")));
}

TEST_F(TmuxScreenTest, ALetterTypedInCopyModeLeavesItAndReachesTheShell) {
    sshd = startSshd();
    TerminalScreen* screen = openConnected(SessionMode::plain);
    startTmux(*screen);
    wheel(*screen, 3);
    ASSERT_TRUE(reaches(QStringLiteral("1 3"))) << where().toStdString();
    typeInto(*screen, QStringLiteral("echo typed-$((6*7))\r"));
    EXPECT_TRUE(paneShows(QStringLiteral("\ntyped-42"))) << pane().right(400).toStdString();
    EXPECT_TRUE(reaches(QStringLiteral("0")));
}

// Keys, a snippet and a paste while "copy-mode" or the cancel is on its way at tmux's
// prompt: all reach the shell, in order, and none the prompt.
TEST_F(TmuxScreenTest, InputDuringEnterAndLeaveArrivesInOrder) {
    sshd = startSshd();
    TerminalScreen* screen = openConnected(SessionMode::plain);
    startTmux(*screen);

    wheel(*screen, 2);
    ASSERT_TRUE(screen->tmuxScroll().entering());
    typeInto(*screen, QStringLiteral("echo a-$((1+1)) "));
    screen->send(QStringLiteral("s-$((2+2)) "));  // the key bar's and snippets' road
    screen->view()->paste(QStringLiteral("p-$((3+3))"));
    typeInto(*screen, QStringLiteral("\r"));
    EXPECT_TRUE(paneShows(QStringLiteral("\na-2 s-4 p-6"))) << pane().right(400).toStdString();
    EXPECT_TRUE(reaches(QStringLiteral("0")));

    wheel(*screen, 2);
    ASSERT_TRUE(reaches(QStringLiteral("1 2")));
    wheel(*screen, -2);
    typeInto(*screen, QStringLiteral("echo b-$((4+4))\r"));
    EXPECT_TRUE(paneShows(QStringLiteral("\nb-8"))) << pane().right(400).toStdString();
    EXPECT_TRUE(reaches(QStringLiteral("0")));
    EXPECT_FALSE(pane().contains(QStringLiteral("copy-mode")));
}

// With the prefix M-a the wheel once typed ":copy-mode" into the shell.
TEST_F(TmuxScreenTest, MetaPrefixEntersCopyMode) {
    sshd = startSshd();
    SetSettings([](SettingsValues& values) { values.tmuxPrefix = QStringLiteral("M-a"); });
    TerminalScreen* screen = openConnected(SessionMode::plain);
    startTmux(*screen);
    ASSERT_FALSE(tmux({"set", "-g", "prefix", "M-a"}).isEmpty());
    wheel(*screen, 3);
    EXPECT_TRUE(reaches(QStringLiteral("1 3"))) << where().toStdString();
    wheel(*screen, -3);
    EXPECT_TRUE(reaches(QStringLiteral("0")));
    EXPECT_FALSE(pane().contains(QStringLiteral("copy-mode"))) << pane().right(400).toStdString();
}

// The altScroll setting: arrows reach the program, the mouse mode leaves the wheel to
// programs that ask for it, auto and tmux scroll tmux.
TEST_F(TmuxScreenTest, AltScrollModes) {
    sshd = startSshd();
    TerminalScreen* screen = openConnected(SessionMode::plain);
    startTmux(*screen);
    typeInto(*screen, QStringLiteral("cat -v\r"));  // shows the arrows that arrive as ^[[A

    SetSettings([](SettingsValues& values) { values.altScroll = QStringLiteral("arrows"); });
    wheel(*screen, 1);
    EXPECT_TRUE(waitUntil([&] { return pane().contains(QStringLiteral("^[[A")) || pane().contains(QStringLiteral("^[OA")); }));
    EXPECT_EQ(where(), QStringLiteral("0"));

    SetSettings([](SettingsValues& values) { values.altScroll = QStringLiteral("mouse"); });
    const QString before = pane();
    wheel(*screen, 1);
    typeInto(*screen, QStringLiteral("M"));
    ASSERT_TRUE(waitUntil([&] { return pane().size() > before.size(); }));
    EXPECT_EQ(pane().count(QStringLiteral("A")), before.count(QStringLiteral("A")) );
    EXPECT_EQ(where(), QStringLiteral("0"));

    for (const char* mode : {"auto", "tmux"}) {
        SetSettings([mode](SettingsValues& values) { values.altScroll = QString::fromLatin1(mode); });
        wheel(*screen, 2);
        EXPECT_TRUE(reaches(QStringLiteral("1 2"))) << mode << ' ' << where().toStdString();
        wheel(*screen, -2);
        EXPECT_TRUE(reaches(QStringLiteral("0"))) << mode;
    }
}

// In auto mode the foreground program the agent reports decides, not the typed line.
TEST_F(TmuxScreenTest, AgentForegroundDecidesAutoMode) {
    sshd = startSshd();
    sshd->installAgent();
    sshd->setAgentKnob(QStringLiteral("fg"), QStringLiteral("tmux"));
    TerminalScreen* screen = openConnected(SessionMode::agent);
    ASSERT_TRUE(waitUntil([&] { return screen->session() && static_cast<AgentSession*>(screen->session())->foreground(); }));
    startTmux(*screen);
    wheel(*screen, 3);
    EXPECT_TRUE(reaches(QStringLiteral("1 3"))) << where().toStdString();
    wheel(*screen, -3);
    EXPECT_TRUE(reaches(QStringLiteral("0")));

    // Attached again with another program in front: the wheel leaves tmux alone, so the
    // next line reaches the shell without any copy mode to leave.
    sshd->setAgentKnob(QStringLiteral("fg"), QStringLiteral("vim"));
    sshd->killConnections();
    ASSERT_TRUE(waitUntil([&] {
        auto* agent = static_cast<AgentSession*>(screen->session());
        return screen->linkState() == LinkState::connected && agent->foreground() == QStringLiteral("vim");
    }));
    wheel(*screen, 3);
    EXPECT_EQ(screen->tmuxScroll().depth(), 0);
    EXPECT_FALSE(screen->tmuxScroll().entering());
    typeInto(*screen, QStringLiteral("echo v-$((5+5))\r"));
    EXPECT_TRUE(paneShows(QStringLiteral("\nv-10"))) << pane().right(400).toStdString();
    EXPECT_EQ(where(), QStringLiteral("0"));
}
