// Terminal tabs: opening into one tabs screen, the shortcuts, and the question before
// several tabs are closed at once.

#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

#include "l10n/app_localizations.h"
#include "ui/kit/icons.h"
#include "ui/kit/navigator.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "ui/theme/app_theme.h"
#include "workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Runs the terminal tabs screen inside a shown page stack and checks what a user would notice:
// titles, focus, shortcuts, dialogs, tooltips and painted colours. A test first adds its hosts to
// the shared state, then builds the navigator, then opens terminals from the root page; after that
// it reaches the tabs screen through whatever page is on top. Tests that need a live session start
// a local SSH server, while the others use hosts that never answer. Since much of the work
// finishes later in the event loop, checks are preceded by waiting for a condition or by settling.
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

    // The cast gives null when the top page is something else, such as the root page, so a null
    // check tells whether the tabs are showing. The lookup is made afresh on each call and needs
    // makeNavigator() to have run.
    TerminalTabsScreen* tabs() const { return qobject_cast<TerminalTabsScreen*>(navigator_->top()); }

    void TearDown() override {
        // The pages must go before the base fixture takes down what they work with. Left to the
        // destructor, the navigator would outlive the base TearDown(). Resetting an empty pointer
        // does nothing, so a test that stopped before makeNavigator() is fine too.
        navigator_.reset();
        WorkspaceTest::TearDown();
    }

    QLabel* root_ = nullptr;
    std::unique_ptr<Navigator> navigator_;
};

void setTheme(AppState& state, ThemeMode mode) {
    // The stored setting has to be updated before applyAppTheme() reads it, or the previous mode
    // could be applied.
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
        // The server's own fingerprint is stored beforehand, so the key it presents matches what
        // the host already records.
        hosts.back()->fingerprint = sshd->hostFingerprint();
    }
    waitFor(state->addAll(hosts));
    setTheme(*state, ThemeMode::light);
    Navigator* navigator = makeNavigator();

    // All three calls start from the root page, although the tabs screen covers it after the
    // first. The later calls must find that screen and add to it, which leaves a depth of 2: the
    // root page and one tabs page.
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
    typeInto(*tabs()->screen(2), QStringLiteral("ls --color=always -la /; echo listed\r"));
    // A whole line must equal the word. The echoed command also contains "listed", but as part of
    // a longer line, so only the command's output ends the wait.
    ASSERT_TRUE(waitUntil([&] { return screenText(*tabs()->screen(2)).split(u'\n').contains(QStringLiteral("listed")); }));
    settle();
    saveScreenshot(*tabs()->window(), QStringLiteral("terminal-tabs-light"));
    setTheme(*state, ThemeMode::dark);
    settle();
    saveScreenshot(*tabs()->window(), QStringLiteral("terminal-tabs-dark"));

    // Ctrl+Tab and Ctrl+Shift+Tab cycle, from the terminal that has the keys.
    ASSERT_EQ(QApplication::focusWidget(), tabs()->screen(2)->view());
    // Tab 2 is the last of three, so stepping forward wraps round to tab 0.
    pressKey(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs()->current(), 0);
    EXPECT_EQ(QApplication::focusWidget(), tabs()->screen(0)->view());
    // Qt reports Tab with Shift held as Key_Backtab, so that is the key to send. Going back from
    // tab 0 wraps to tab 2.
    pressKey(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs()->current(), 2);

    // A tab whose session ended gives the keys to the tabs: the shortcuts still work.
    typeInto(*tabs()->screen(2), QStringLiteral("exit 0\r"));
    ASSERT_TRUE(waitUntil([&] { return tabs()->screen(2)->linkState() == LinkState::ended; }));
    settle();
    QWidget* focus = QApplication::focusWidget();
    // The focus must be on the tabs screen itself, not on a child of it, once the ended terminal
    // no longer takes keys.
    ASSERT_EQ(focus, tabs());
    pressKey(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs()->current(), 0);
    pressKey(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    // Asserted rather than expected, because the next shortcut closes whichever tab is current. It
    // has to be the ended one at index 2.
    ASSERT_EQ(tabs()->current(), 2);

    // Ctrl+Shift+W closes the current tab only.
    pressKey(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(tabs()->count(), 2);
    // The closed tab was the last, so the selection falls back from index 2 to the new last index,
    // 1.
    EXPECT_EQ(tabs()->current(), 1);

    // Back to the servers with two tabs open: asked first; Enter, like "Cancel", keeps them.
    DialogScript dialogs;
    QString answer;
    QStringList asked;
    // The script captures answer by reference, so assigning to it later changes how the next
    // dialog is handled. While it is empty, the script presses Return itself; once it holds a
    // button text, that text is returned instead.
    dialogs.answer = [&](QDialog* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>()) asked << label->text();
        if (answer.isEmpty()) {
            saveScreenshot(*dialog->window(), QStringLiteral("close-all-dialog"));
            // Return goes to the widget that has the focus inside the dialog, so the test
            // exercises the real default choice. Without a focused widget the dialog itself gets
            // the key.
            QWidget* focus = dialog->focusWidget();
            QTest::keyClick(focus ? focus : dialog, Qt::Key_Return);
        }
        return answer;
    };
    // A refused pop yields false and leaves the page in place, which the unchanged tab count below
    // confirms.
    EXPECT_FALSE(waitFor(navigator->requestPop()));
    EXPECT_EQ(dialogs.seen[QStringLiteral("closeAllDialog")], 1);
    EXPECT_TRUE(asked.contains(texts().closeAllTabsText(2))) << asked.join(u'|').toStdString();
    EXPECT_EQ(tabs()->count(), 2);
    // From here the script skips the key press and answers with the close button's text, so the
    // second request goes through.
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
    // Created before the tab is closed so that any dialog would be recorded; the empty record at
    // the end is the proof that nothing was asked.
    DialogScript dialogs;
    // The terminal is closed by way of its view, without waiting for a connection first, so the
    // tab may still be connecting.
    closeTerminal(tabs()->screen(0)->view());
    settle();
    EXPECT_EQ(navigator->top(), root_);
    EXPECT_TRUE(dialogs.seen.empty());
}

namespace {

// A server nobody answers on: for what the tabs show without a connection.
HostPtr silentHost(const QString& name, SessionMode mode) {
    auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")}, name, QStringLiteral("root"));
    host->port = freePort();
    host->mode = mode;
    return host;
}

QRgb pixelAt(const QImage& image, QWidget* widget, QWidget* root, QPoint inWidget) {
    // mapTo() gives logical coordinates while a grabbed image is in device pixels: at a ratio of
    // 2, point (10, 4) is read at (20, 8). The image must be a grab of root, and root an ancestor
    // of widget. Alpha is forced to opaque so the result compares equal to QColor::rgb().
    return image.pixel(widget->mapTo(root, inWidget) * image.devicePixelRatio()) | 0xFF000000u;
}

}  // namespace

TEST_F(TabsTest, ServerNamesShowLiterallyInChipsTooltipsAndTheChooser) {
    // Names come from the agent, imported files and pairing: markup in them stays text.
    const QString hostile = QStringLiteral("<img src=\"/dev/zero\"><b>x</b>");
    HostPtr agent = silentHost(hostile, SessionMode::agent);
    HostPtr plain = silentHost(QStringLiteral("plain <i>box</i>"), SessionMode::plain);
    waitFor(state->addAll({agent, plain}));
    makeNavigator();
    TerminalTarget target(agent);
    // The session name carries markup as well, so both halves of the title are put to the test.
    target.sessionName = QStringLiteral("<u>build</u>");
    openTerminal(root_, *state, target);
    openTerminal(root_, *state, TerminalTarget(plain));
    ASSERT_EQ(tabs()->count(), 2);
    settle();

    const QString title = QStringLiteral("<u>build</u> · ") + hostile;
    QLabel* chipLabel = nullptr;
    for (QLabel* label : tabs()->findChildren<QLabel*>()) {
        if (label->text().contains(u'<')) {
            // A QLabel left on automatic format guesses from the text and would render such a name
            // as markup, hence the explicit plain format.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
        if (label->toolTip().isEmpty()) continue;
        // Shown as rich text, the tooltip gives back exactly the name's characters.
        ASSERT_TRUE(Qt::mightBeRichText(label->toolTip())) << label->toolTip().toStdString();
        QTextDocument shown;
        // Parsing the tooltip reverses the escaping: "&lt;b&gt;" comes back as "<b>", whereas a
        // raw tag would vanish from the plain text. Only a fully escaped title therefore equals
        // the original.
        shown.setHtml(label->toolTip());
        if (shown.toPlainText() == title) chipLabel = label;
    }
    ASSERT_NE(chipLabel, nullptr);
    // Covers every widget in the window, not just labels. An escaped name holds "&lt;img" and does
    // not match.
    for (QWidget* widget : tabs()->window()->findChildren<QWidget*>())
        ASSERT_FALSE(widget->toolTip().contains(QStringLiteral("<img"))) << widget->toolTip().toStdString();

    // Resting the pointer on the chip shows the tooltip, and nothing is loaded from it.
    const QPoint centre = chipLabel->rect().center();
    // The tooltip event is sent directly, so neither a real pointer nor the hover delay is
    // involved. It needs the position both in the label and on the screen.
    QHelpEvent hover(QEvent::ToolTip, centre, chipLabel->mapToGlobal(centre));
    QApplication::sendEvent(chipLabel, &hover);
    settle();
    EXPECT_TRUE(QToolTip::isVisible());
    QTextDocument tip;
    tip.setHtml(QToolTip::text());
    EXPECT_EQ(tip.toPlainText(), title);
    QToolTip::hideText();

    // The chooser: each server with the icon of its kind, and its name as written.
    tabs()->newTab();
    QDialog* chooser = nullptr;
    // The chooser is a separate top-level window, so it is searched for by object name among those
    // and polled until visible.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("newTabDialog") && top->isVisible())
                chooser = qobject_cast<QDialog*>(top);
        return chooser != nullptr;
    }));
    auto* list = chooser->findChild<QListWidget*>(QStringLiteral("hostChoices"));
    // The rows are compared by index with the expected list, which follows the order in which the
    // hosts were added.
    ASSERT_EQ(list->count(), 2);
    const QColor iconColor = currentColorScheme().primary;
    const struct {
        IconKind kind;
        QString name;
    } expected[] = {{IconKind::infinity, hostile}, {IconKind::terminal, QStringLiteral("plain <i>box</i>")}};
    for (int row = 0; row < 2; ++row) {
        QListWidgetItem* item = list->item(row);
        // Including the line break makes the name the entire first line, so extra characters after
        // it would fail too.
        EXPECT_TRUE(item->text().startsWith(expected[row].name + u'\n')) << item->text().toStdString();
        // QImage equality also takes the format into account, so both pictures are converted to
        // the same one before comparing.
        const QImage shown = item->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage wanted = iconPixmap(expected[row].kind, 24, iconColor).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(shown, wanted) << "row " << row;
        const IconKind other = expected[row].kind == IconKind::infinity ? IconKind::terminal : IconKind::infinity;
        // Checking against the other icon as well rules out a match that only holds because both
        // kinds look the same, for instance both blank.
        EXPECT_NE(shown, iconPixmap(other, 24, iconColor).toImage().convertToFormat(QImage::Format_ARGB32));
    }
    saveScreenshot(*chooser->window(), QStringLiteral("terminal-new-tab-chooser"));
    chooser->reject();
    settle();
}

TEST_F(TabsTest, StripChipsAndButtonsFollowALiveSwitchToDark) {
    HostPtr first = silentHost(QStringLiteral("web"), SessionMode::plain);
    HostPtr second = silentHost(QStringLiteral("db"), SessionMode::agent);
    waitFor(state->addAll({first, second}));
    setTheme(*state, ThemeMode::light);
    makeNavigator();
    openTerminal(root_, *state, TerminalTarget(first));
    openTerminal(root_, *state, TerminalTarget(second));
    settle();
    // The test starts in light mode, so each of the three rounds is a real change, and dark is
    // reached both first and again after light.
    for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light, ThemeMode::dark}) {
        setTheme(*state, mode);  // at run time, with the tabs open
        settle();
        // Read after the switch, so the expected colours belong to the mode of this round.
        const ColorScheme& scheme = currentColorScheme();
        const QImage image = tabs()->grab().toImage();
        QWidget* strip = tabs()->findChild<QWidget*>(QStringLiteral("tabStrip"));
        const QString name = mode == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
        ASSERT_NE(strip, nullptr);
        // The strip's own background, above the chips, and behind the back and "+" buttons.
        EXPECT_EQ(pixelAt(image, strip, tabs(), {strip->width() / 2, 1}), scheme.surfaceContainer.rgb()) << name.toStdString();
        for (const char* button : {"serversButton", "newTabButton"}) {
            auto* each = tabs()->findChild<QToolButton*>(QString::fromLatin1(button));
            EXPECT_EQ(pixelAt(image, each, tabs(), {1, 1}), scheme.surfaceContainer.rgb()) << button << " " << name.toStdString();
            // Lightness runs from 0 to 1. Text at 0.9 on a strip at 0.2 differs by 0.7 and passes;
            // text at 0.5 would differ by 0.3 and fail, as happens when a button keeps the old
            // theme's text colour.
            EXPECT_GT(std::abs(each->palette().color(QPalette::ButtonText).lightnessF() - scheme.surfaceContainer.lightnessF()), 0.4)
                << button << " " << name.toStdString();
        }
        // The current chip on the surface colour; the other one shows the strip through.
        QList<QFrame*> chips;
        for (QFrame* chip : tabs()->findChildren<QFrame*>(QStringLiteral("tabChip"))) chips << chip;
        ASSERT_EQ(chips.size(), 2);
        // The order of findChildren() says nothing about the position on screen. Sorted by x, the
        // last chip is the tab opened second, which is the current one.
        std::sort(chips.begin(), chips.end(), [](QFrame* a, QFrame* b) { return a->x() < b->x(); });
        // Sampled in the middle near the lower edge, to stay clear of the title text.
        EXPECT_EQ(pixelAt(image, chips[1], tabs(), {chips[1]->width() / 2, chips[1]->height() - 2}), scheme.surface.rgb()) << name.toStdString();
        EXPECT_EQ(pixelAt(image, chips[0], tabs(), {chips[0]->width() / 2, chips[0]->height() - 2}), scheme.surfaceContainer.rgb()) << name.toStdString();
        saveScreenshot(*tabs()->window(), QStringLiteral("terminal-tabs-live-") + name);
    }
}

TEST_F(TabsTest, TabsOfOneServerAreToldApart) {
    HostPtr box = silentHost(QStringLiteral("box"), SessionMode::plain);
    HostPtr agent = silentHost(QStringLiteral("web"), SessionMode::agent);
    waitFor(state->addAll({box, agent}));
    makeNavigator();
    // Opening the same server again adds another tab instead of returning to the existing one.
    for (int i = 0; i < 3; ++i) openTerminal(root_, *state, TerminalTarget(box));
    TerminalTarget named(agent);
    named.sessionName = QStringLiteral("deploy");
    openTerminal(root_, *state, named);
    openTerminal(root_, *state, TerminalTarget(agent));
    ASSERT_EQ(tabs()->count(), 5);
    settle();
    auto chipTexts = [&] {
        QStringList texts;
        for (int i = 0; i < tabs()->count(); ++i) texts << tabs()->chipTitle(i);
        return texts;
    };
    // The session name tells agent tabs apart; without one, a number does.
    EXPECT_EQ(chipTexts(), (QStringList{QStringLiteral("box"), QStringLiteral("box (2)"), QStringLiteral("box (3)"),
                                        QStringLiteral("deploy · web"), QStringLiteral("web")}));
    // The chips show them.
    QStringList shown;
    for (QLabel* label : tabs()->findChildren<QLabel*>())
        if (label->isVisibleTo(tabs()) && label->text().startsWith(QStringLiteral("box"))) shown << label->text();
    // Sorted because the order in which labels are found is not part of what is tested.
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("box"), QStringLiteral("box (2)"), QStringLiteral("box (3)")}));
    saveScreenshot(*tabs()->window(), QStringLiteral("terminal-tabs-same-server"));

    // Numbers follow the order of opening, not of the strip; closing the first renumbers.
    tabs()->reorder(2, 0);
    EXPECT_EQ(chipTexts().mid(0, 3), (QStringList{QStringLiteral("box (3)"), QStringLiteral("box"), QStringLiteral("box (2)")}));
    // After the move, index 1 holds the box opened first. With it gone, the second opened becomes
    // "box" and the third "box (2)", while their places in the strip stay as they were.
    tabs()->closeTab(tabs()->screen(1));
    EXPECT_EQ(chipTexts().mid(0, 2), (QStringList{QStringLiteral("box (2)"), QStringLiteral("box")}));
}

TEST_F(TabsTest, EnterOnTheEndedBarIsItsFilledButton) {
    Sshd* sshd = startSshd();
    HostPtr host = hostFor(*sshd, "plain", SessionMode::plain);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));
    makeNavigator();
    openTerminal(root_, *state, TerminalTarget(host));
    TerminalScreen* ended = tabs()->screen(0);
    ASSERT_TRUE(waitUntil([&] { return ended->linkState() == LinkState::connected; }));
    typeInto(*ended, QStringLiteral("exit 3\r"));
    ASSERT_TRUE(waitUntil([&] { return ended->linkState() == LinkState::ended; }));
    settle();
    // The keys are with the tabs; Enter is "New session": a fresh terminal in the same tab.
    QPointer<TerminalScreen> old(ended);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Return);
    ASSERT_EQ(tabs()->count(), 1);
    // The screen is fetched again because the tab now holds a different object.
    TerminalScreen* fresh = tabs()->screen(0);
    // The QPointer turns null if the ended screen has been deleted. A raw pointer could wrongly
    // compare equal if the new screen were allocated at the same address.
    EXPECT_NE(fresh, old.data());
    ASSERT_TRUE(waitUntil([&] { return fresh->linkState() == LinkState::connected; }));
    // …and the fresh terminal has the keys.
    settle();
    EXPECT_EQ(QApplication::focusWidget(), fresh->view());
}
