// The snippets sheet: running and inserting on a real shell, and edits, reordering and
// deletion that survive a restart.

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "app/app_state.h"
#include "l10n/app_localizations.h"
#include "ui/kit/list_tile.h"
#include "ui/theme/app_theme.h"
#include "workspace/workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

class SnippetsTest : public WorkspaceTest {
protected:
    // Searches for the sheet again on each poll and stops once it is visible. The result is null
    // when the last poll found no sheet, so callers assert on it first.
    QWidget* openSheet(TerminalScreen& screen) {
        screen.openSnippets();
        QWidget* sheet = nullptr;
        waitUntil([&] {
            sheet = screen.window()->findChild<QWidget*>(QStringLiteral("snippetsSheet"));
            return sheet && sheet->isVisible();
        });
        return sheet;
    }

    // Tiles are found by the index in their object name. Hidden ones are skipped, so a tile on its
    // way out is not taken for the current row. Null means that no such row is showing, which the
    // tests also use as a condition to wait on.
    static ListTile* row(QWidget& sheet, int index) {
        for (ListTile* tile : sheet.findChildren<ListTile*>(QStringLiteral("snippet%1").arg(index)))
            if (tile->isVisible()) return tile;
        return nullptr;
    }

    // A failed ASSERT leaves this helper but not the test that called it. The row is looked up
    // anew on each call, because an index stands for a position that moving and deleting change.
    static void press(QWidget& sheet, int index, const char* button) {
        ListTile* tile = row(sheet, index);
        ASSERT_TRUE(tile) << index;
        auto* each = tile->findChild<QToolButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(each && each->isEnabled()) << button;
        clickOn(each);
        settle();
    }

    // Takes names and commands in turn, so eight strings make four snippets. A last string without
    // a partner is left out.
    static std::vector<Snippet> list(QStringList pairs) {
        std::vector<Snippet> out;
        for (int i = 0; i + 1 < pairs.size(); i += 2) out.push_back({pairs[i], pairs[i + 1]});
        return out;
    }
};

class OfflineSnippetsTest : public SnippetsTest {
protected:
    // Set in the constructor because GoogleTest calls it before SetUp.
    OfflineSnippetsTest() { needsSshd_ = false; }
};

}  // namespace

TEST_F(SnippetsTest, DefaultSnippetRunsAndPressAndHoldInsertsWithoutEnter) {
    Sshd* sshd = startSshd();
    HostPtr host = hostFor(*sshd, "shell", SessionMode::plain);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));
    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));

    QWidget* sheet = openSheet(*screen);
    ASSERT_TRUE(sheet);
    ASSERT_EQ(row(*sheet, 0)->titleLabel()->text(), QStringLiteral("disk"));
    // "Filesystem" heads the output of df, so seeing it proves that the command ran and was not
    // merely typed.
    clickOn(row(*sheet, 0));
    EXPECT_TRUE(waitUntil([&] { return screenText(*screen).contains(QStringLiteral("Filesystem")); }))
        << screenText(*screen).toStdString();

    // The old output has to be gone first, or the checks for "Filesystem" below would find the
    // text of the first run.
    typeInto(*screen, QStringLiteral("clear\r"));
    ASSERT_TRUE(waitUntil([&] { return !screenText(*screen).contains(QStringLiteral("Filesystem")); }));
    sheet = openSheet(*screen);
    // A QPointer, since the tile may be deleted while the mouse button is still held on it.
    QPointer<ListTile> disk = row(*sheet, 0);
    // Pressed without a release: the wait that follows keeps the button down long enough to count
    // as a hold.
    QTest::mousePress(disk, Qt::LeftButton, {}, disk->rect().center());
    ASSERT_TRUE(waitUntil([&] { return screenText(*screen).contains(QStringLiteral("df -h")); }));
    settle();
    EXPECT_FALSE(disk);  // the sheet closed while the button was still down
    if (disk) QTest::mouseRelease(disk, Qt::LeftButton, {}, disk->rect().center());
    EXPECT_FALSE(screenText(*screen).contains(QStringLiteral("Filesystem")));  // no Enter
    // Enter typed by hand now runs the line, which shows that the inserted command was waiting
    // complete at the prompt.
    typeInto(*screen, QStringLiteral("\r"));
    EXPECT_TRUE(waitUntil([&] { return screenText(*screen).contains(QStringLiteral("Filesystem")); }));
}

TEST_F(OfflineSnippetsTest, EditsReorderingAndDeletionSurviveARestart) {
    // The port is a free one on this machine, so the test does not depend on a connection: the
    // sheet must open and edit without one.
    HostPtr host = makeHost(QStringLiteral("nowhere"), QStringLiteral("u"), QStringLiteral("127.0.0.1"),
                            SessionMode::plain, freePort());
    TerminalScreen* screen = open(TerminalTarget(host));
    QWidget* sheet = openSheet(*screen);
    ASSERT_TRUE(sheet);
    screenshots(*state, *screen->window(), QStringLiteral("snippets-sheet"), [&] { applyAppTheme(state->settings()); });
    applyAppTheme(state->settings());

    // The list starts as disk, top, logs, docker. This makes it top, disk, logs, docker, so the
    // indexes used below count from the new order.
    press(*sheet, 0, "snippetDown");  // disk below top
    EXPECT_EQ(row(*sheet, 0)->titleLabel()->text(), QStringLiteral("top"));
    // The button of the first row is disabled rather than absent, as there is no place further up.
    EXPECT_FALSE(row(*sheet, 0)->findChild<QToolButton*>(QStringLiteral("snippetUp"))->isEnabled());
    press(*sheet, 3, "snippetDelete");  // docker

    press(*sheet, 1, "snippetEdit");
    QDialog* dialog = waitForDialog(QStringLiteral("snippetDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit snippet"));
    replaceText(dialog->findChild<QLineEdit*>(QStringLiteral("snippetCommand")), QStringLiteral("df -hT"));
    clickOn(findButton(*dialog, texts().save()));
    // The row is tested for null first, because it may be missing for a moment while the sheet
    // takes over the edit.
    ASSERT_TRUE(waitUntil([&] { return row(*sheet, 1) && row(*sheet, 1)->subtitleLabel()->text() == "df -hT"; }));

    // Add: a command of spaces keeps the dialog open; no name takes the command.
    clickOn(sheet->findChild<ListTile*>(QStringLiteral("addSnippet")));
    dialog = waitForDialog(QStringLiteral("snippetDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add snippet"));
    replaceText(dialog->findChild<QLineEdit*>(QStringLiteral("snippetCommand")), QStringLiteral("   "));
    clickOn(findButton(*dialog, texts().save()));
    settle();
    EXPECT_TRUE(dialog->isVisible());
    // The blanks around the command are trimmed, and the empty name is filled from the result,
    // giving "uptime" for both.
    replaceText(dialog->findChild<QLineEdit*>(QStringLiteral("snippetCommand")), QStringLiteral("  uptime "));
    clickOn(findButton(*dialog, texts().save()));
    // After the deletion the rows were 0 to 2, so a row 3 can only be the new snippet.
    ASSERT_TRUE(waitUntil([&] { return row(*sheet, 3) != nullptr; }));
    EXPECT_EQ(row(*sheet, 3)->titleLabel()->text(), QStringLiteral("uptime"));
    screenshots(*state, *screen->window(), QStringLiteral("snippets-sheet-edited"), [&] { applyAppTheme(state->settings()); });
    applyAppTheme(state->settings());

    const auto wanted = list({"top", "htop || top", "disk", "df -hT", "logs", "journalctl -n 100 --no-pager",
                              "uptime", "uptime"});
    EXPECT_EQ(state->snippets(), wanted);
    closeWindows();
    // The file may be written a little later than the list in memory changes, so the state is
    // loaded afresh on each poll until it matches.
    ASSERT_TRUE(waitUntil([&] { return loadState(dir)->snippets() == wanted; }));

    // Every one deleted: the defaults do not come back.
    auto restarted = loadState(dir);
    restarted->snippets().clear();
    // The save is awaited before the next load. A saved empty list has to be told apart from no
    // saved list, which gets the defaults.
    waitFor(restarted->saveSnippets());
    EXPECT_TRUE(loadState(dir)->snippets().empty());
}
