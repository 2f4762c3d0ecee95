// Terminal tabs: opening into one tabs screen, the shortcuts, and the question before
// several tabs are closed at once.

#include <QLabel>
#include <QTest>

#include "l10n/app_localizations.h"
#include "ui/kit/navigator.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "ui/theme/app_theme.h"
#include "workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

class TabsTest : public WorkspaceTest {
protected:
    // A main window's page stack with a root page, as the app has it.
    Navigator* makeNavigator() {
        navigator_ = std::make_unique<Navigator>();
        root_ = new QLabel(QStringLiteral("servers"));
        navigator_->push(root_);
        navigator_->resize(1000, 620);
        navigator_->show();
        return navigator_.get();
    }

    TerminalTabsScreen* tabs() const { return qobject_cast<TerminalTabsScreen*>(navigator_->top()); }

    void TearDown() override {
        navigator_.reset();
        WorkspaceTest::TearDown();
    }

    QLabel* root_ = nullptr;
    std::unique_ptr<Navigator> navigator_;
};

void setTheme(AppState& state, ThemeMode mode) {
    waitFor(state.settings().update([mode](SettingsValues& values) { values.themeMode = mode; }));
    applyAppTheme(state.settings());
}

}  // namespace

TEST_F(TabsTest, ThreeTabsShortcutsAndClosingThemAll) {
    Sshd* sshd = startSshd();
    sshd->installAgent();
    std::vector<HostPtr> hosts;
    for (const char* name : {"web", "db", "build box"}) {
        hosts.push_back(hostFor(*sshd, name, SessionMode::agent));
        hosts.back()->fingerprint = sshd->hostFingerprint();
    }
    waitFor(state->addAll(hosts));
    setTheme(*state, ThemeMode::light);
    Navigator* navigator = makeNavigator();

    for (const HostPtr& host : hosts) openTerminal(root_, *state, TerminalTarget(host));
    ASSERT_NE(tabs(), nullptr);
    ASSERT_EQ(tabs()->count(), 3);  // one tabs screen, three tabs
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(tabs()->current(), 2);
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < 3; ++i)
            if (tabs()->screen(i)->linkState() != LinkState::connected) return false;
        return true;
    }));
    EXPECT_EQ(tabs()->title(2), QStringLiteral("build box"));
    tabs()->screen(2)->send(QStringLiteral("ls --color=always -la /; echo listed\r"));
    ASSERT_TRUE(waitUntil([&] { return screenText(*tabs()->screen(2)).split(u'\n').contains(QStringLiteral("listed")); }));
    settle();
    screenshot(*tabs(), QStringLiteral("terminal-tabs-light"));
    setTheme(*state, ThemeMode::dark);
    settle();
    screenshot(*tabs(), QStringLiteral("terminal-tabs-dark"));

    // Ctrl+Tab and Ctrl+Shift+Tab cycle, from the terminal that has the keys.
    QWidget* view = tabs()->screen(2)->view();
    QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs()->current(), 0);
    QTest::keyClick(tabs()->screen(0)->view(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs()->current(), 2);

    // A tab whose session ended gives the keys to the tabs: the shortcuts still work.
    tabs()->screen(2)->send(QStringLiteral("exit 0\r"));
    ASSERT_TRUE(waitUntil([&] { return tabs()->screen(2)->linkState() == LinkState::ended; }));
    settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_EQ(focus, tabs());
    QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs()->current(), 0);
    QTest::keyClick(tabs()->screen(0)->view(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(tabs()->current(), 2);

    // Ctrl+Shift+W closes the current tab only.
    QTest::keyClick(tabs(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(tabs()->count(), 2);
    EXPECT_EQ(tabs()->current(), 1);

    // Back to the servers with two tabs open: asked first; "Cancel" keeps them.
    DialogScript dialogs;
    QString answer = texts().cancel();
    QStringList asked;
    dialogs.answer = [&](QDialog* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>()) asked << label->text();
        return answer;
    };
    EXPECT_FALSE(waitFor(navigator->requestPop()));
    EXPECT_EQ(dialogs.seen[QStringLiteral("closeAllDialog")], 1);
    EXPECT_TRUE(asked.contains(texts().closeAllTabsText(2))) << asked.join(u'|').toStdString();
    EXPECT_EQ(tabs()->count(), 2);
    answer = texts().closeAction();
    EXPECT_TRUE(waitFor(navigator->requestPop()));
    EXPECT_EQ(navigator->top(), root_);
    settle();
    EXPECT_EQ(TerminalTabsScreen::live(), nullptr);
}

TEST_F(TabsTest, ClosingTheLastTabLeavesWithoutAQuestion) {
    Sshd* sshd = startSshd();
    sshd->installAgent();
    HostPtr host = hostFor(*sshd, "web", SessionMode::agent);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));
    Navigator* navigator = makeNavigator();
    openTerminal(root_, *state, TerminalTarget(host));
    ASSERT_NE(tabs(), nullptr);
    DialogScript dialogs;
    closeTerminal(tabs()->screen(0)->view());
    settle();
    EXPECT_EQ(navigator->top(), root_);
    EXPECT_TRUE(dialogs.seen.empty());
}
