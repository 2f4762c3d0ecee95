/*
 * Drives the home page of the app through an offscreen-style round trip: hosts are put into an
 * AppState, a window is built on it, and clicks and keys go to the widgets found by object name.
 * Results are read in two places, the visible texts and rows on one side and the state, the host
 * file and the secret store on the other. Most tests share a fixture that loads the state first
 * and leaves the window to the test, so hosts can be stored before or after the page exists.
 * Saving, dialogs and row rebuilding finish later than the click that starts them, so a step is
 * followed by settle, waitFor or waitUntil before its result is read.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include "l10n/app_localizations.h"
#include "support/gui_support.h"
#include "support/memory_secret_store.h"
#include "ui/help/agent_help_screen.h"
#include "ui/hosts/host_form_screen.h"
#include "ui/hosts/hosts_screen.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/buttons.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/ostrel_app.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The device key dialog as the user reaches it: the settings button of the title bar, then
// the "Device public key" row of the settings.
void openDeviceKey(OstrelApp& window) {
    // The assertions here end only this helper, not the calling test. A caller therefore has to
    // check for itself that the dialog or message it expects has come up.
    auto* settings = window.findChild<IconButton*>(QStringLiteral("settingsButton"));
    ASSERT_NE(settings, nullptr);
    clickOn(settings);
    settle();
    // The search starts at the top page, so the settings page must already have been pushed; that
    // is what the settle after the first click is for. If several tiles match, the last one is
    // used.
    ListTile* tile = nullptr;
    for (ListTile* each : window.navigator()->top()->findChildren<ListTile*>(QStringLiteral("deviceKeyTile")))
        tile = each;
    ASSERT_NE(tile, nullptr);
    clickOn(tile);
}

// Gives each test its own data directory, state and window. The helpers look widgets up afresh on
// every call, because the list replaces its rows and a pointer kept from before a change may no
// longer be valid.
class HostsTest : public ::testing::Test {
protected:
    // Only the state is loaded here. The window waits for showWindow, so that a test can first
    // store hosts or change settings and see how the page starts with them.
    void SetUp() override { state = loadState(dir); }

    // Must be called before the other helpers, which go through the window pointer. The settle
    // lets the first layout and the first rows arrive before anything is looked up or clicked.
    void showWindow() {
        window = std::make_unique<OstrelApp>(*state);
        window->resize(900, 640);
        window->show();
        settle();
    }

    HostsScreen* screen() { return window->hostsScreen(); }

    // findChildren also returns hidden widgets, so rows that are not on view are filtered out.
    // isVisible is false under a hidden parent too, which means the list reads as empty while the
    // home page itself is hidden.
    QList<ListTile*> rows() {
        QList<ListTile*> visible;
        for (ListTile* row : screen()->findChildren<ListTile*>(QStringLiteral("hostRow")))
            if (row->isVisible()) visible << row;
        return visible;
    }

    // Returns null when no visible row has that name, and the delete tests use this to see that a
    // host is gone. With two hosts of the same name the first row is returned.
    ListTile* row(const QString& name) {
        for (ListTile* r : rows())
            if (r->titleLabel()->text() == name) return r;
        return nullptr;
    }

    // The row must exist, since its result is used without a check. The popup is looked up again
    // on each poll and must be both present and visible; if the wait runs out, the last lookup is
    // returned, which may be null.
    QMenu* openMenu(const QString& name) {
        clickOn(row(name)->findChild<IconButton*>(QStringLiteral("hostMenu")));
        QMenu* menu = nullptr;
        waitUntil([&] {
            menu = screen()->findChild<QMenu*>(QStringLiteral("hostMenuPopup"));
            return menu && menu->isVisible();
        });
        return menu;
    }

    // Picks an entry by its exact text and fires the first match. An unknown text is recorded as a
    // failure, but the test goes on after it.
    void trigger(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions())
            if (action->text() == text) {
                // Triggering an action from code does not close the popup by itself. An open popup
                // would go on grabbing mouse and keyboard, and the dialog that the action opens
                // would not get the clicks and keys that follow.
                menu->close();
                action->trigger();
                settle();
                return;
            }
        ADD_FAILURE() << "no menu entry " << text.toStdString();
    }

    // Needs the home page on top, where the add button is. Returns null if no sheet came up, and
    // the first sheet found otherwise, so an earlier one has to be gone before this is called
    // again.
    BottomSheet* openAddSheet() {
        clickOn(screen()->findChild<QPushButton*>(QStringLiteral("addServer")));
        settle();
        return window->findChild<BottomSheet*>();
    }

    // Members are destroyed in reverse order: first the window, which works on the state, then the
    // state, then the directory holding its files. Changing this order would leave a window with a
    // dead state.
    TempDir dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<OstrelApp> window;
};

}  // namespace

// With no hosts stored the page offers its introduction and three ways on: the agent help, the
// phone and the add button.
TEST_F(HostsTest, EmptyState) {
    showWindow();
    const QStringList texts = visibleTexts(*window);
    EXPECT_TRUE(texts.contains(QStringLiteral("Ostrel SSH")));
    EXPECT_TRUE(texts.contains(QStringLiteral("No servers yet")));
    EXPECT_TRUE(texts.contains(englishTexts().noServersText()));
    EXPECT_NE(findButton(*window, QStringLiteral("How to install the agent on a server")), nullptr);
    EXPECT_NE(findButton(*window, QStringLiteral("Connect with phone")), nullptr);
    EXPECT_NE(findButton(*window, QStringLiteral("Add server")), nullptr);
    // No settings screen yet, so no settings button.
    for (QToolButton* button : window->findChildren<QToolButton*>())
        EXPECT_NE(button->toolTip(), QStringLiteral("Settings"));
    screenshots(*state, *window, QStringLiteral("hosts-empty"));

    clickOn(findButton(*window, QStringLiteral("How to install the agent on a server")));
    settle();
    // The help button must push a page of its own, so the type of the top page is checked and not
    // just a text on it.
    EXPECT_NE(qobject_cast<AgentHelpScreen*>(window->navigator()->top()), nullptr);
}

// Four hosts cover the combinations of mode, port and name that change how a row looks.
TEST_F(HostsTest, RowsShowAddressAndMode) {
    HostPtr web = makeHost(QStringLiteral("web"), QStringLiteral("deploy"),
                           QStringLiteral("10.0.0.5"), SessionMode::agent);
    HostPtr db = makeHost(QStringLiteral("database"), QStringLiteral("postgres"),
                          QStringLiteral("db.internal"), SessionMode::plain, 2222);
    // A second address must not appear in the row: the expected line for this host names only
    // db.internal, the first one.
    db->addresses << QStringLiteral("10.0.0.6");
    // A plain host with tmux shows "tmux" as its mode but keeps the terminal icon; only the agent
    // host gets the infinity icon.
    db->tmux = true;
    HostPtr bare = makeHost(QStringLiteral("bare"), QStringLiteral("root"),
                            QStringLiteral("192.168.1.20"), SessionMode::plain, 22);
    // A name that looks like markup must be shown letter for letter, which is why the text format
    // of each title is checked as well as its text.
    HostPtr odd = makeHost(QStringLiteral("<b>bold</b>"), QStringLiteral("x"),
                           QStringLiteral("h"));
    waitFor(state->addAll({web, db, bare, odd}));
    showWindow();

    const struct {
        const char* name;
        const char* address;
        const char* mode;
        IconKind icon;
    } cases[] = {
        {"web", "deploy@10.0.0.5", "persistent sessions", IconKind::infinity},
        {"database", "postgres@db.internal:2222", "tmux", IconKind::terminal},
        {"bare", "root@192.168.1.20", "", IconKind::terminal},
        {"<b>bold</b>", "x@h", "", IconKind::terminal},
    };
    // Has to be fatal, as the loop indexes rows 0 to 3. The table is in the order the hosts were
    // added, so the loop checks the order of the rows too.
    ASSERT_EQ(rows().size(), 4);
    for (int i = 0; i < 4; ++i) {
        const auto& c = cases[i];
        ListTile* r = rows()[i];
        EXPECT_EQ(r->titleLabel()->text(), QString::fromUtf8(c.name));
        EXPECT_EQ(r->titleLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(r->findChild<QLabel*>(QStringLiteral("addressLine"))->text(),
                  QString::fromUtf8(c.address));
        // A row may leave the mode label out or keep it empty. Both count as no mode, because a
        // null QString and an empty one compare equal.
        auto* mode = r->findChild<QLabel*>(QStringLiteral("modeLine"));
        EXPECT_EQ(mode ? mode->text() : QString(), QString::fromUtf8(c.mode));
        EXPECT_EQ(r->findChild<IconLabel*>()->iconKind(), c.icon);
        // The window's default opener makes every row open a terminal tab.
        EXPECT_TRUE(r->isClickable());
    }
    // The checks on the name with markup are done by now, so the picture is taken with the three
    // remaining hosts.
    waitFor(state->remove(odd));
    screenshots(*state, *window, QStringLiteral("hosts-list"));
}

// A click on a row must hand over the stored record itself and ask for nothing special.
TEST_F(HostsTest, ClickOpensATerminalForTheSameRecord) {
    HostPtr web = makeHost(QStringLiteral("web"), QStringLiteral("deploy"),
                           QStringLiteral("10.0.0.5"), SessionMode::agent);
    waitFor(state->addAll({web}));
    showWindow();
    std::vector<TerminalTarget> opened;
    // Replaces the window's own opener, so that a click is recorded here and opens no tab. The new
    // opener reaches the rows only when they are rebuilt, hence the settle and the fresh lookups
    // after it.
    screen()->setOpenTerminal([&](TerminalTarget target) { opened.push_back(target); });
    settle();  // the rows are made again
    ASSERT_NE(row(QStringLiteral("web")), nullptr);
    ASSERT_TRUE(row(QStringLiteral("web"))->isClickable());
    QTest::mouseClick(row(QStringLiteral("web")), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    // Compares the pointers, not the contents: an equal copy of the host would fail here.
    EXPECT_EQ(opened[0].host.get(), web.get());
    // A plain click leaves all three flags off; the other ways of opening a session have to ask
    // for them explicitly.
    EXPECT_FALSE(opened[0].newSession);
    EXPECT_FALSE(opened[0].take);
    EXPECT_FALSE(opened[0].viewOnly);
    // The menu button is not a click on the row.
    clickOn(row(QStringLiteral("web"))->findChild<IconButton*>(QStringLiteral("hostMenu")));
    settle();
    // Still one, the call from the first click. A menu click that also reached the row would make
    // it two.
    EXPECT_EQ(opened.size(), 1u);
}

// Deleting must ask first, keep the host on any answer but Delete, and then remove the row, the
// stored password and the entry in the host file.
TEST_F(HostsTest, DeleteAsksAndForgetsTheHostAndItsPassword) {
    HostPtr web = makeHost(QStringLiteral("web"), QStringLiteral("deploy"),
                           QStringLiteral("10.0.0.5"), SessionMode::agent);
    HostPtr db = makeHost(QStringLiteral("db"), QStringLiteral("postgres"),
                          QStringLiteral("10.0.0.6"), SessionMode::plain);
    waitFor(state->addAll({web, db}));
    // Stores the password along with the host, so that there is a secret under "pw_" plus the id
    // whose removal can be seen at the end.
    waitFor(state->upsert(db, QStringLiteral("pw")));
    showWindow();

    // Only the agent host has something to revoke on the server, so only its question carries the
    // extra line.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"web", "To revoke access on the server, run “ostrel-ssh revoke”."},
        {"db", ""},
    };
    // Each host is asked about twice, once answered with Cancel and once with Escape. Both rounds
    // need the host to survive the one before.
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        trigger(openMenu(name), QStringLiteral("Delete"));
        QDialog* dialog = waitForDialog(QStringLiteral("deleteDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Delete ") + name + u'?');
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(visibleTexts(*dialog).contains(text), !text.isEmpty());
        if (name == QStringLiteral("web")) screenshots(*state, *dialog, QStringLiteral("delete-dialog"));
        clickOn(findButton(*dialog, QStringLiteral("Cancel")));
        settle();
        EXPECT_NE(row(name), nullptr);

        trigger(openMenu(name), QStringLiteral("Delete"));
        ASSERT_NE(waitForDialog(QStringLiteral("deleteDialog")), nullptr);
        pressKey(Qt::Key_Escape);
        settle();
        EXPECT_NE(row(name), nullptr);  // closing otherwise counts as no
    }
    trigger(openMenu(QStringLiteral("db")), QStringLiteral("Delete"));
    clickOn(findButton(*waitForDialog(QStringLiteral("deleteDialog")), QStringLiteral("Delete")));
    // The row is looked up again on each poll, since the deletion runs on after the click and the
    // list is rebuilt when it is done.
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("db")) == nullptr; }));
    EXPECT_EQ(waitFor(state->secrets().read(QStringLiteral("pw_") + db->id)), std::nullopt);
    // "postgres" is the user of db alone; the remaining host logs in as deploy. Finding it in the
    // file would mean that the deleted entry was still saved.
    EXPECT_EQ(readFile(state->hostStore().path()).find("postgres"), std::string::npos);
}

// A stray Enter must not delete anything, so the question opens with the focus on Cancel.
TEST_F(HostsTest, EnterInTheDeleteQuestionKeepsTheServer) {
    HostPtr db = makeHost(QStringLiteral("db"), QStringLiteral("postgres"),
                          QStringLiteral("10.0.0.6"), SessionMode::plain);
    waitFor(state->addAll({db}));
    showWindow();
    // Return is the main key and Enter the one on the number pad, and Qt reports them as different
    // keys. The second round works only because the first one kept the host.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        trigger(openMenu(QStringLiteral("db")), QStringLiteral("Delete"));
        // The dialog may be deleted once it closes. QPointer turns null then, so the wait below
        // can tell a deleted dialog from one that is still open.
        QPointer<QDialog> dialog = waitForDialog(QStringLiteral("deleteDialog"));
        ASSERT_NE(dialog, nullptr);
        // Typed where the keyboard focus is, as a user's key would be.
        ASSERT_TRUE(waitUntil([&] {
            return QApplication::focusWidget() && QApplication::focusWidget()->window() == dialog;
        }));
        EXPECT_EQ(qobject_cast<QPushButton*>(QApplication::focusWidget()),
                  findButton(*dialog, QStringLiteral("Cancel")));
        QTest::keyClick(QApplication::focusWidget(), key,
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
        settle();
        // Fatal, because the next round opens the menu of this very row and openMenu does not
        // check it.
        ASSERT_NE(row(QStringLiteral("db")), nullptr) << key;
        EXPECT_EQ(state->hosts().size(), 1u);
    }
}

// The menu entry must push the form filled with the record of the row it was opened from.
TEST_F(HostsTest, EditOpensTheFormForThatHost) {
    HostPtr web = makeHost(QStringLiteral("web"), QStringLiteral("deploy"),
                           QStringLiteral("10.0.0.5"), SessionMode::agent);
    waitFor(state->addAll({web}));
    showWindow();
    QMenu* menu = openMenu(QStringLiteral("web"));
    // The texts are collected first, because trigger closes the menu.
    QStringList entries;
    for (QAction* action : menu->actions()) entries << action->text();
    // An agent host's menu starts with its sessions.
    EXPECT_EQ(entries, (QStringList{"Sessions…", "New session", "Edit", "Delete"}));
    trigger(menu, QStringLiteral("Edit"));
    auto* form = qobject_cast<HostFormScreen*>(window->navigator()->top());
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(visibleTexts(*form).contains(QStringLiteral("Edit server")));
    EXPECT_EQ(form->findChild<QLineEdit*>(QStringLiteral("name"))->text(), QStringLiteral("web"));
}

// Checks the sheet's entries with their order and wording, then the two ways out of it: choosing
// an entry and Escape.
TEST_F(HostsTest, AddSheetHasTheEntriesThatExist) {
    showWindow();
    BottomSheet* sheet = openAddSheet();
    ASSERT_NE(sheet, nullptr);
    QStringList titles;
    // Joins title and subtitle with a bar, so one list compares both. An entry without a subtitle
    // ends in a bare bar, as in "Paste pairing code|".
    for (ListTile* entry : sheet->findChildren<ListTile*>())
        titles << entry->titleLabel()->text() + u'|' + entry->subtitleLabel()->text();
    EXPECT_EQ(titles, (QStringList{"Paste pairing code|",
                                   "Scan QR code|From a screenshot or an image file",
                                   "Connect with phone|Get the servers and sessions of a phone that "
                                   "already has them",
                                   "Add manually|plain SSH, no agent",
                                   "Import from ~/.ssh/config|",
                                   "Import from PuTTY|Saved sessions; on this system choose a "
                                   ".reg file exported on Windows",
                                   "How to install the agent on a server|"}));
    screenshots(*state, *window, QStringLiteral("hosts-add-sheet"));
    clickOn(sheet->findChild<ListTile*>(QStringLiteral("help")));
    settle();
    EXPECT_NE(qobject_cast<AgentHelpScreen*>(window->navigator()->top()), nullptr);
    // Back to the home page, since the add button for the second sheet is there.
    window->navigator()->pop();
    settle();

    sheet = openAddSheet();
    pressKey(Qt::Key_Escape);
    settle();
    // Depth 1 is the home page alone: Escape closed the sheet without pushing a page.
    EXPECT_EQ(window->navigator()->depth(), 1);
}

// Walks the whole way from the empty page to a saved host: add by hand, fill in the form, save,
// click the new row, then look at what was stored.
TEST_F(HostsTest, NewcomerAddsAServerByHand) {
    showWindow();
    std::vector<TerminalTarget> opened;
    // Set while the list is still empty. The row made after saving must use this opener as well.
    screen()->setOpenTerminal([&](TerminalTarget target) { opened.push_back(target); });
    settle();
    EXPECT_TRUE(visibleTexts(*window).contains(QStringLiteral("No servers yet")));
    BottomSheet* sheet = openAddSheet();
    QTest::mouseClick(sheet->findChild<ListTile*>(QStringLiteral("manual")), Qt::LeftButton);
    settle();
    auto* form = qobject_cast<HostFormScreen*>(window->navigator()->top());
    ASSERT_NE(form, nullptr);
    // The form's fields are found by object name, so the names passed below must match those the
    // form gives its line edits.
    auto type = [&](const char* name, const QString& text) {
        replaceText(form->findChild<QLineEdit*>(QString::fromLatin1(name)), text);
    };
    type("name", QStringLiteral("test box"));
    type("addresses", QStringLiteral("127.0.0.1"));
    type("port", QStringLiteral("2200"));
    type("user", QStringLiteral("tester"));
    type("password", QStringLiteral("pa55 word"));
    clickOn(findButton(*form, QStringLiteral("Save")));
    // Saving goes on after the click. The form leaves the stack when it is done, and depth 1 tells
    // that the list is on top again with its new row.
    ASSERT_TRUE(waitUntil([&] { return window->navigator()->depth() == 1; }));

    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0]->findChild<QLabel*>(QStringLiteral("addressLine"))->text(),
              QStringLiteral("tester@127.0.0.1:2200"));
    QTest::mouseClick(rows()[0], Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].host, state->hosts().front());

    // Saved where the next start finds it.
    const HostPtr host = state->hosts().front();
    // The quotes belong to the search: they match the user name as a whole string value and not as
    // part of a longer one.
    EXPECT_NE(readFile(state->hostStore().path()).find("\"tester\""), std::string::npos);
    // The password is kept in the secret store, under "pw_" and the id the host was given on
    // saving.
    EXPECT_EQ(waitFor(state->secrets().read(QStringLiteral("pw_") + host->id)),
              QStringLiteral("pa55 word"));
}

// Copy must put the key on the clipboard, say so in the window and close the dialog.
TEST_F(HostsTest, DeviceKeyDialogCopiesTheKey) {
    showWindow();
    openDeviceKey(*window);
    QDialog* dialog = waitForDialog(QStringLiteral("deviceKeyDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Device public key"));
    const QStringList texts = visibleTexts(*dialog);
    EXPECT_TRUE(texts.contains(
        QStringLiteral("For servers without the agent, add it to ~/.ssh/authorized_keys:")));
    EXPECT_TRUE(texts.contains(state->devicePublicKey()));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Private key: encrypted system storage (no secure hardware on this device)")));
    screenshots(*state, *dialog, QStringLiteral("device-key-dialog"));
    QPointer<QDialog> dialogGuard(dialog);  // deleted once closed
    clickOn(findButton(*dialog, QStringLiteral("Copy")));
    SnackBar* bar = nullptr;
    // The bar goes away by itself, so the predicate keeps the pointer from the successful lookup
    // and the text is read straight after.
    ASSERT_TRUE(waitUntil([&] { return (bar = window->findChild<SnackBar*>()) != nullptr; }));
    EXPECT_EQ(bar->text(), QStringLiteral("Copied"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), state->devicePublicKey());
    EXPECT_TRUE(waitUntil([&] { return !dialogGuard || !dialogGuard->isVisible(); }));
    // Gone after a second.
    QPointer<SnackBar> guard(bar);
    EXPECT_TRUE(waitUntil([&] { return !guard; }));
}

TEST_F(HostsTest, DeviceKeyDialogClosesWithoutCopying) {
    showWindow();
    // A known text put on the clipboard first, so that the check at the end can tell an untouched
    // clipboard from one that was written to.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    openDeviceKey(*window);
    QPointer<QDialog> dialog = waitForDialog(QStringLiteral("deviceKeyDialog"));
    ASSERT_NE(dialog, nullptr);
    QPushButton* close = findButton(*dialog, QStringLiteral("Close"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    // The message belongs to copying, so closing must not bring it up.
    EXPECT_EQ(window->findChild<SnackBar*>(), nullptr);
}

// The question about the diagnostic log needs three things at once: it has not been asked, there
// is an agent host, and the list is the top page. The test brings these about one after the other.
TEST_F(HostsTest, DiagnosticsQuestionOnceAfterTheFirstAgentHost) {
    waitFor(state->settings().update([](SettingsValues& v) { v.diagAsked = false; }));
    HostPtr plain = makeHost(QStringLiteral("plain"), QStringLiteral("u"), QStringLiteral("h"));
    waitFor(state->addAll({plain}));
    showWindow();
    // The dialog is a window of its own, so it is searched among the top-level widgets. The name
    // and the visibility must both match, since a closed dialog may still exist.
    auto consentShown = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("diagConsentDialog") && w->isVisible())
                return true;
        return false;
    };
    settle();
    EXPECT_FALSE(consentShown());  // only plain hosts

    // An agent host added while the form is on top: asked once the list is the page again.
    auto* form = new HostFormScreen(*state);
    window->navigator()->push(form);
    HostPtr agent = makeHost(QStringLiteral("agent"), QStringLiteral("u"), QStringLiteral("h"),
                             SessionMode::agent);
    waitFor(state->addAll({agent}));
    settle();
    EXPECT_FALSE(consentShown());
    // Leaving the form makes the list the top page again, and that is the moment when the
    // held-back question appears.
    window->navigator()->pop();
    QDialog* dialog = waitForDialog(QStringLiteral("diagConsentDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Diagnostic log"));
    EXPECT_TRUE(visibleTexts(*dialog).contains(englishTexts().diagConsentText()));
    // Rebuilds while it is open do not ask a second time.
    state->persist().detach();
    settle();
    // Counted rather than passed to consentShown, which would be content with two dialogs as well.
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("diagConsentDialog") && w->isVisible()) ++open;
    EXPECT_EQ(open, 1);
    screenshots(*state, *dialog, QStringLiteral("diag-consent-dialog"));
    clickOn(findButton(*dialog, QStringLiteral("Turn on")));
    // The answer is written to the settings after the click, so the test waits for diagAsked
    // before it reads the answer itself.
    ASSERT_TRUE(waitUntil([&] { return state->settings().values().diagAsked; }));
    EXPECT_TRUE(state->settings().values().diagShipping);

    // Never again.
    state->persist().detach();
    // Covers and uncovers the list as before, the very step that brought up the question the first
    // time. With diagAsked set it must now stay quiet.
    window->navigator()->push(new HostFormScreen(*state));
    window->navigator()->pop();
    settle();
    EXPECT_FALSE(consentShown());
}

TEST_F(HostsTest, DiagnosticsQuestionWithoutAnAnswerCountsAsNo) {
    // Sending starts switched on, so the false at the end can only come from the dismissed
    // question. Starting from false would prove nothing.
    waitFor(state->settings().update([](SettingsValues& v) {
        v.diagAsked = false;
        v.diagShipping = true;
    }));
    waitFor(state->addAll({makeHost(QStringLiteral("agent"), QStringLiteral("u"),
                                    QStringLiteral("h"), SessionMode::agent)}));
    showWindow();
    QDialog* dialog = waitForDialog(QStringLiteral("diagConsentDialog"));
    ASSERT_NE(dialog, nullptr);
    pressKey(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return state->settings().values().diagAsked; }));
    EXPECT_FALSE(state->settings().values().diagShipping);
}

TEST_F(HostsTest, FocusRingOfTheHelpLinkKeepsClearOfItsText) {
    showWindow();
    QPushButton* help = findButton(*window, QStringLiteral("How to install the agent on a server"));
    ASSERT_NE(help, nullptr);
    // The focus is moved with the Tab key because the ring is about keyboard focus.
    ASSERT_TRUE(tabTo(*window, help));
    const int gap = focusRingGap(*window, help, textArea(help));
    EXPECT_GE(gap, 4);
    // Puts the focus on the link again for the picture, which is meant to show the ring.
    tabTo(*window, help);
    screenshots(*state, *window, QStringLiteral("hosts-empty-help-focused"));
}

// The keyring was declined at start (here: creating it on first use was cancelled). The home
// page says so once, and the device key row does not show a key made up for this run.
TEST(HostsWithoutKeyring, NoticeSaysSoAndTheDeviceKeyIsNotShown) {
    // Made without the fixture, because the state needs its own options. The declaration order
    // counts here too: the window goes first, then the state, then the directory.
    TempDir dir;
    AppStateOptions options;
    options.dataDir = dir.path();
    // This program ends at once with success and prints nothing, so the test does not depend on a
    // session bus being present.
    options.secretChoice.gdbusProgram = QStringLiteral("/bin/true");
    options.secretChoice.sessionBusKnown = [] { return true; };
    options.secretChoice.makeKeyringStore = [] {
        auto store = std::make_unique<MemorySecretStore>();
        // The store can be made, but writing to it fails, as when the user cancels the creation of
        // the keyring.
        store->failWrites = true;
        return store;
    };
    auto state = loadState(options);
    OstrelApp window(*state);
    window.resize(900, 640);
    window.show();
    settle();

    auto* notice = window.findChild<QFrame*>(QStringLiteral("notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(visibleTexts(*notice).contains(
        QStringLiteral("The keyring is locked or was declined: saved passwords and the device "
                       "key are unavailable until the next start.")))
        << visibleTexts(*notice).join(u'|').toStdString();
    screenshots(*state, window, QStringLiteral("hosts-keyring-declined"));

    openDeviceKey(window);
    // Clicking the row brings a message in place of the dialog. The message is waited for first,
    // so that the missing dialog below is not just one that has yet to open.
    SnackBar* bar = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (bar = window.findChild<SnackBar*>()) != nullptr; }));
    EXPECT_EQ(bar->text(), texts().keyringUnavailable());
    EXPECT_EQ(window.findChild<QDialog*>(QStringLiteral("deviceKeyDialog")), nullptr);
    window.navigator()->pop();  // back to the home page
    settle();

    QTest::mouseClick(window.findChild<QAbstractButton*>(QStringLiteral("dismissNotice")),
                      Qt::LeftButton);
    settle();
    // The pointer from above is used again, so dismissing has to hide the notice while the page
    // keeps the widget.
    EXPECT_FALSE(notice->isVisible());
    // Without the keyring, secrets must not end up in a file in the data directory instead.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("secrets.json"))));
}
