// The first path through the app: an empty list, a server added by hand, a terminal on it.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "l10n/app_localizations.h"
#include "ui/hosts/host_form_screen.h"
#include "ui/hosts/hosts_screen.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/navigator.h"
#include "ui/kit/list_tile.h"
#include "ui/ostrel_app.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

QPushButton* visibleButton(QWidget& root, const QString& text) {
    for (QPushButton* button : root.findChildren<QPushButton*>())
        if (button->isVisible() && button->text() == text) return button;
    return nullptr;
}

// The offscreen platform has no window manager: when a dialog closes, nothing activates
// the window under it again. Do what the window manager would.
void reactivate(QWidget& window) {
    settle();
    if (QApplication::activeWindow() == &window) return;
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Types a line where the keyboard focus is, as a user would without clicking first.
void typeToFocus(const char* line) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    ASSERT_TRUE(qobject_cast<TerminalView*>(focus)) << focus->metaObject()->className() << " has the keys";
    QTest::keyClicks(focus, QString::fromUtf8(line));
    QTest::keyClick(focus, Qt::Key_Return);
}

ListTile* firstRow(HostsScreen& screen) {
    for (ListTile* row : screen.findChildren<ListTile*>(QStringLiteral("hostRow")))
        if (row->isVisible()) return row;
    return nullptr;
}

}  // namespace

TEST_F(WorkspaceTest, NewcomerAddsAServerAndWorksOnItInATab) {
    if (!Sshd::ensurePasswordUser()) GTEST_SKIP() << "cannot make the password user";
    SshdOptions options;
    options.passwordLogin = true;
    Sshd* sshd = startSshd(options);
    OstrelApp window(*state);
    window.resize(960, 640);
    window.show();
    window.activateWindow();  // as the window manager does with a new window
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();
    HostsScreen* hosts = window.hostsScreen();
    ASSERT_EQ(firstRow(*hosts), nullptr);  // the empty state

    // Add server → Add manually → the form.
    clickOn(hosts->findChild<QPushButton*>(QStringLiteral("addServer")));
    settle();
    auto* sheet = window.findChild<BottomSheet*>();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->findChild<ListTile*>(QStringLiteral("manual")), Qt::LeftButton);
    settle();
    auto* form = qobject_cast<HostFormScreen*>(window.navigator()->top());
    ASSERT_NE(form, nullptr);
    auto type = [&](const char* name, const QString& text) {
        replaceText(form->findChild<QLineEdit*>(QString::fromLatin1(name)), text);
    };
    const QString port = QString::number(sshd->port());
    type("name", QStringLiteral("test box"));
    type("addresses", QStringLiteral("127.0.0.1"));
    type("port", port);
    type("user", Sshd::passwordUser());
    type("password", Sshd::password());
    clickOn(visibleButton(*form, QStringLiteral("Save")));
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 1; }));

    ListTile* row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = firstRow(*hosts)) != nullptr; }));
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("addressLine"))->text(),
              Sshd::passwordUser() + QStringLiteral("@127.0.0.1:") + port);
    const HostPtr host = state->hosts().front();
    EXPECT_NE(readFile(state->hostStore().path()).find("\"test box\""), std::string::npos);
    EXPECT_EQ(waitFor(state->secrets().read(QStringLiteral("pw_") + host->id)), Sshd::password());

    // A click: the new server's key is asked about once, then a shell prompt in a tab.
    DialogScript dialogs;
    dialogs.answer = [](QDialog*) { return texts().trustAction(); };
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    auto* tabs = qobject_cast<TerminalTabsScreen*>(window.navigator()->top());
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 1);
    TerminalScreen* terminal = tabs->screen(0);
    ASSERT_TRUE(waitUntil([&] { return terminal->linkState() == LinkState::connected; }));
    ASSERT_TRUE(waitUntil([&] { return screenText(*terminal).contains(u'$'); }));  // the prompt
    // No click on the terminal: after the trust question it has the keys, so typing works.
    reactivate(window);
    typeToFocus("echo hello from $USER");
    ASSERT_TRUE(waitUntil([&] {
        return screenText(*terminal).contains(QStringLiteral("hello from ") + Sshd::passwordUser());
    })) << screenText(*terminal).toStdString();
    EXPECT_EQ(dialogs.seen[QStringLiteral("trustDialog")], 1);
    EXPECT_EQ(dialogs.seen.count(QStringLiteral("passwordDialog")), 0u);

    // Copying a word with the mouse leaves the keys with the terminal.
    TerminalView* view = terminal->view();
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, view->cellRect(1, 0).center());
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, view->cellRect(1, 0).center());
    settle();
    ASSERT_TRUE(view->hasSelection());
    auto* copy = terminal->findChild<QPushButton*>(QStringLiteral("copyButton"));
    ASSERT_TRUE(copy && copy->isVisibleTo(terminal));
    QTest::mouseClick(copy, Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->hasSelection());
    typeToFocus("echo after copying");
    ASSERT_TRUE(waitUntil([&] { return screenText(*terminal).contains(QStringLiteral("\nafter copying")); }))
        << screenText(*terminal).toStdString();
    EXPECT_EQ(host->fingerprint, sshd->hostFingerprint());
    saveScreenshot(*terminal->window(), QStringLiteral("newcomer-terminal"));

    // Back to the list and open it again: nothing is asked this time.
    ASSERT_TRUE(waitFor(window.navigator()->requestPop()));
    settle();
    QTest::mouseClick(firstRow(*hosts), Qt::LeftButton);
    settle();
    tabs = qobject_cast<TerminalTabsScreen*>(window.navigator()->top());
    ASSERT_NE(tabs, nullptr);
    ASSERT_TRUE(waitUntil([&] { return tabs->screen(0)->linkState() == LinkState::connected; }));
    EXPECT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[QStringLiteral("trustDialog")], 1);
    ASSERT_TRUE(waitUntil([&] { return screenText(*tabs->screen(0)).contains(u'$'); }));
    settle();
    typeToFocus("echo first tab");
    ASSERT_TRUE(waitUntil([&] { return screenText(*tabs->screen(0)).contains(QStringLiteral("\nfirst tab")); }))
        << screenText(*tabs->screen(0)).toStdString();

    // Ctrl+Shift+T, the server picked in the chooser: the new tab has the keys.
    dialogs.answer = [](QDialog* dialog) {
        if (auto* list = dialog->findChild<QListWidget*>(QStringLiteral("hostChoices")))
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                              list->visualItemRect(list->item(0)).center());
        return QString();
    };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return tabs->count() == 2; }));
    TerminalScreen* second = tabs->screen(1);
    ASSERT_TRUE(waitUntil([&] { return screenText(*second).contains(u'$'); }));
    reactivate(window);
    typeToFocus("echo second tab");
    ASSERT_TRUE(waitUntil([&] { return screenText(*second).contains(QStringLiteral("\nsecond tab")); }))
        << screenText(*second).toStdString();

    // Back to the first tab with Ctrl+Tab: its terminal has the keys again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(tabs->current(), 0);
    settle();
    typeToFocus("echo first again");
    ASSERT_TRUE(waitUntil([&] { return screenText(*tabs->screen(0)).contains(QStringLiteral("\nfirst again")); }))
        << screenText(*tabs->screen(0)).toStdString();
}

TEST_F(WorkspaceTest, QuittingWithTwoTabsOpenAsksFirst) {
    Sshd* sshd = startSshd();
    HostPtr a = hostFor(*sshd, "a", SessionMode::plain);
    HostPtr b = hostFor(*sshd, "b", SessionMode::plain);
    a->fingerprint = b->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({a, b}));
    OstrelApp window(*state);
    window.resize(960, 640);
    window.show();
    settle();
    openTerminal(window.hostsScreen(), *state, TerminalTarget(a));
    openTerminal(window.hostsScreen(), *state, TerminalTarget(b));

    DialogScript dialogs;
    QString answer = texts().cancel();
    dialogs.answer = [&](QDialog*) { return answer; };
    window.close();
    ASSERT_TRUE(waitUntil([&] { return dialogs.seen[QStringLiteral("closeAllDialog")] == 1; }));
    settle();
    EXPECT_TRUE(window.isVisible());
    answer = texts().closeAction();
    window.close();
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(dialogs.seen[QStringLiteral("closeAllDialog")], 2);
}
