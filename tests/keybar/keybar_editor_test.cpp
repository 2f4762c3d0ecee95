// The key bar editor driven as a user does (clicks, drags, keys), each change read back from
// settings.json; and its way in from the terminal's menu.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTest>

#include "core/terminal/key_bar.h"
#include "l10n/app_localizations.h"
#include "ui/kit/navigator.h"
#include "ui/kit/switch.h"
#include "ui/kit/title_bar.h"
#include "ui/terminal/key_bar.h"
#include "ui/terminal/key_bar_editor.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "ui/theme/app_theme.h"
#include "workspace/workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Drives the editor page inside a real Navigator and compares two results after a change: the
// settings file and the page's own widgets. The fixture seeds the settings with setKeys, pushes
// the page with openEditor, and reads back through saved, keysOf and chipIds. The main test runs
// one long table of steps on a single editor, so each step starts from the bar the step before
// left. The other tests reach the editor through a terminal's menu, and photograph a drag halfway.
QStringList ids(const char* spaced) { return QString::fromUtf8(spaced).split(u' ', Qt::SkipEmptyParts); }

class KeyBarEditorTest : public WorkspaceTest {
protected:
    // Set in the constructor because GoogleTest builds the fixture before it calls SetUp, so the
    // base class sees the value in time.
    KeyBarEditorTest() { needsSshd_ = false; }

    void SetUp() override {
        WorkspaceTest::SetUp();
        // The theme follows the settings, as the main window makes it.
        applyAppTheme(state->settings());
        QObject::connect(&state->settings(), &AppSettings::changed, [this] { applyAppTheme(state->settings()); });
        navigator_ = std::make_unique<Navigator>();
        // A plain label is the bottom page. It gives the editor something to lie on and gives
        // openTerminal a widget inside this navigator to start from.
        root_ = new QLabel(QStringLiteral("servers"));
        navigator_->push(root_);
        navigator_->resize(720, 960);
        navigator_->show();
    }

    void TearDown() override {
        // The pages were built from *state, which belongs to the base fixture, so the window goes
        // before the base class cleans up.
        navigator_.reset();
        WorkspaceTest::TearDown();
    }

    // Goes through the settings object rather than the file, so open pages are told of the change
    // as well. Leaving out rows sets the bar back to one row, and the bar is switched on each time
    // so that a terminal shows it.
    void setKeys(const QStringList& keys, int rows = 1) {
        waitFor(state->settings().update([&](SettingsValues& values) {
            values.barKeys = keys;
            values.barRows = rows;
            values.keyBar = true;
        }));
        settle();
    }

    KeyBarEditor* openEditor() {
        auto* editor = new KeyBarEditor(*state);
        navigator_->push(editor);
        settle();
        return editor;
    }

    // What settings.json holds now.
    QJsonObject saved() const {
        // Text that does not parse gives an empty object, hence no keys and 0 rows. That matches
        // no step's expectation, so a polling caller just reads again.
        return QJsonDocument::fromJson(QByteArray::fromStdString(readFile(state->settings().path()))).object();
    }
    static QStringList keysOf(const QJsonObject& file) {
        QStringList keys;
        for (const QJsonValue& each : file.value(QStringLiteral("barKeys")).toArray()) keys << each.toString();
        return keys;
    }

    // Returns what the rows display, not the ids: the key "up" is listed as "↑". Ids are checked
    // through the file instead.
    static QStringList listed(KeyBarEditor& editor) {
        QStringList labels;
        for (int i = 0; i < editor.keyList()->rowCount(); ++i)
            labels << editor.keyList()->row(i)->findChild<QLabel*>(QStringLiteral("keyLabel"))->text();
        return labels;
    }

    static QStringList chipIds(KeyBarEditor& editor) {
        QStringList shown;
        for (KeyChip* chip : editor.chips()) shown << chip->id();
        return shown;
    }

    // Looks the row up afresh on each call, because an index means a different key once something
    // was moved or removed.
    static QToolButton* removeButton(KeyBarEditor& editor, int row) {
        return editor.keyList()->row(row)->findChild<QToolButton*>(QStringLiteral("removeKey"));
    }

    // Drags row `from` by its middle to the middle of the slot of row `to`.
    static void dragRow(KeyBarEditor& editor, int from, int to) {
        KeyBarList* list = editor.keyList();
        const QPoint start = list->row(from)->geometry().center();
        // Keeps the x of the start, so the drag is purely vertical. The target is measured before
        // the drag, while the rows are still in their resting places.
        const QPoint end(start.x(), list->row(to)->geometry().center().y());
        dragOn(list, start, end);
    }

    std::unique_ptr<Navigator> navigator_;
    QLabel* root_ = nullptr;
};

// Port from freePort on the loopback address, so the terminal test can open a screen without any
// sshd running.
HostPtr unreachableHost() {
    auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")}, QStringLiteral("nowhere"),
                                       QStringLiteral("root"));
    host->port = freePort();
    return host;
}

}  // namespace

TEST_F(KeyBarEditorTest, EveryChangeByMouseOrKeyLandsInTheSettingsFile) {
    setKeys(ids("esc tab up nope"));
    KeyBarEditor* editor = openEditor();
    EXPECT_EQ(visibleTexts(*editor).filter(QStringLiteral("Drag to reorder; ✕ removes a key.")).size(), 1);
    // The unknown id is listed by its id; the others by their labels.
    EXPECT_EQ(listed(*editor), (QStringList{QStringLiteral("Esc"), QStringLiteral("Tab"), QStringLiteral("↑"),
                                            QStringLiteral("nope")}));
    // Only the three known keys leave the offer. "nope" is in the bar but not in the table, so it
    // takes nothing away: 51 chips remain.
    EXPECT_EQ(chipIds(*editor).size(), 54 - 3);
    EXPECT_EQ(chipIds(*editor).first(), QStringLiteral("ctrl"));  // table order, without the keys in use
    auto* twoRows = editor->findChild<SwitchTile*>(QStringLiteral("twoRows"));
    ASSERT_NE(twoRows, nullptr);

    // Keys and rows are the whole expected state, not just the part a step touches, so a step that
    // disturbs the other setting fails too.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* keys;  // barKeys in the file afterwards
        int rows;          // barRows in the file afterwards
    };
    // The order matters. For example, dragging Esc from place 0 to 2 in "esc tab up f1" gives "tab
    // up esc f1", and the next step relies on F1 being at place 3.
    const Step steps[] = {
        {"two rows on", [&] { clickOn(twoRows); }, "esc tab up nope", 2},
        {"two rows off", [&] { clickOn(twoRows); }, "esc tab up nope", 1},
        {"remove the unknown id", [&] { clickOn(removeButton(*editor, 3)); }, "esc tab up", 1},
        {"add F1", [&] { clickOn(editor->findChild<KeyChip*>(QStringLiteral("addKey_f1"))); }, "esc tab up f1", 1},
        {"drag Esc down two places", [&] { dragRow(*editor, 0, 2); }, "tab up esc f1", 1},
        {"drag F1 to the top", [&] { dragRow(*editor, 3, 0); }, "f1 tab up esc", 1},
        {"a short drag stays", [&] {
             // Twelve pixels from the middle of a row is too short to reach the next slot, so the
             // order must stay as it was.
             KeyBarList* list = editor->keyList();
             const QPoint at = list->row(1)->geometry().center();
             dragOn(list, at, at + QPoint(0, 12));
         }, "f1 tab up esc", 1},
        {"drag past the end", [&] {
             // Dropping 200 pixels below the list counts as the last place: Tab goes from place 1
             // to the end instead of the drag being dropped.
             KeyBarList* list = editor->keyList();
             const QPoint at = list->row(1)->geometry().center();
             dragOn(list, at, QPoint(at.x(), list->height() + 200));
         }, "f1 up esc tab", 1},
        {"Alt+Down on a row", [&] {
             // Focus is set only here. The next step presses Alt+Up without touching it, so F1
             // returns to the top only if the focus moved down along with its row.
             editor->keyList()->row(0)->setFocus(Qt::TabFocusReason);
             pressKey(Qt::Key_Down, Qt::AltModifier);
         }, "up f1 esc tab", 1},
        {"Alt+Up follows the moved row", [&] { pressKey(Qt::Key_Up, Qt::AltModifier); }, "f1 up esc tab", 1},
        {"Delete on a row", [&] {
             editor->keyList()->row(3)->setFocus(Qt::TabFocusReason);
             pressKey(Qt::Key_Delete);
         }, "f1 up esc", 1},
        {"remove", [&] { clickOn(removeButton(*editor, 0)); }, "up esc", 1},
        {"remove", [&] { clickOn(removeButton(*editor, 1)); }, "up", 1},
        {"the last key stays", [&] { clickOn(removeButton(*editor, 0)); }, "up", 1},
        {"two rows on", [&] { clickOn(twoRows); }, "up", 2},
        {"Defaults", [&] { clickOn(findButton(*editor, QStringLiteral("Defaults"))); },
         "esc ctrl alt tab bksp left up down right pipe tilde slash dash home end pgup pgdn ctrlc", 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        settle();
        // The file is polled because the write may land after the click returns. A failure ends
        // the test at once, since the later steps build on this state.
        ASSERT_TRUE(waitUntil([&] {
            // Read once per try, so the keys and the row count come from the same contents.
            const QJsonObject file = saved();
            return keysOf(file) == ids(step.keys) && file.value(QStringLiteral("barRows")).toInt() == step.rows;
        })) << QJsonDocument(saved()).toJson().toStdString();
        // The page shows the settings again.
        EXPECT_EQ(editor->keyList()->rowCount(), ids(step.keys).size());
        EXPECT_EQ(twoRows->control()->isChecked(), step.rows == 2);
        // The bar may not become empty: with a single key left its remove button is disabled,
        // which is why the click in "the last key stays" changes nothing.
        for (int i = 0; i < editor->keyList()->rowCount(); ++i)
            EXPECT_EQ(removeButton(*editor, i)->isEnabled(), editor->keyList()->rowCount() > 1);
        // A key is either in the bar or on offer. A removed key may come back as a chip, but one
        // in use must not show there.
        QStringList missing = chipIds(*editor);
        for (const QString& id : ids(step.keys)) EXPECT_FALSE(missing.contains(id)) << id.toStdString();
    }
    // With every key in the bar, there is nothing to add: no heading, no chips.
    QStringList all;
    for (const BarKey& key : barKeyLabels()) all << key.id;
    setKeys(all);
    EXPECT_TRUE(editor->chips().isEmpty());
    EXPECT_FALSE(editor->findChild<QLabel*>(QStringLiteral("addKeyHeading"))->isVisibleTo(editor));
    setKeys(ids("esc"));
    EXPECT_TRUE(editor->findChild<QLabel*>(QStringLiteral("addKeyHeading"))->isVisibleTo(editor));
}

TEST_F(KeyBarEditorTest, TheTerminalMenuOpensItAndTheBarFollowsItsChanges) {
    setKeys(ids("esc tab"));
    openTerminal(root_, *state, TerminalTarget(unreachableHost()));
    auto* tabs = qobject_cast<TerminalTabsScreen*>(navigator_->top());
    ASSERT_NE(tabs, nullptr);
    TerminalScreen* screen = tabs->screen(0);
    settle();
    clickOn(screen->findChild<QToolButton*>(QStringLiteral("terminalMenuButton")));
    QMenu* menu = nullptr;
    // The lambda also stores the menu it finds. A popup of another type casts to null, so the wait
    // goes on until a QMenu is open.
    ASSERT_TRUE(waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    QAction* entry = menu->findChild<QAction*>(QStringLiteral("keyBar"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QStringLiteral("Key bar…"));
    // Clicks the entry's rectangle in the menu's own coordinates, as a pointer would, rather than
    // triggering the action directly.
    clickOn(menu, menu->actionGeometry(entry).center());
    settle();
    auto* editor = qobject_cast<KeyBarEditor*>(navigator_->top());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(visibleTexts(*editor).contains(QStringLiteral("Key bar")));

    clickOn(editor->findChild<KeyChip*>(QStringLiteral("addKey_pipe")));
    clickOn(editor->findChild<TitleBar*>()->backButton());
    ASSERT_TRUE(waitUntil([&] { return navigator_->top() == tabs; }));
    QStringList shown;
    // This is the same screen that was open before the editor, so its caps prove that the bar
    // rebuilt itself from the settings. The added key goes to the end.
    for (KeyCap* cap : screen->keyBar()->caps()) shown << cap->id();
    EXPECT_EQ(shown, ids("esc tab pipe"));
}

TEST_F(KeyBarEditorTest, Screenshots) {
    // An unknown id and two rows are included so that the pictures show those states too.
    setKeys(ids("esc ctrl alt tab left up down right pipe tilde nope f5"), 2);
    KeyBarEditor* editor = openEditor();
    screenshots(*state, *navigator_, QStringLiteral("keybar-editor"));
    // Lifted mid-drag: the row follows the pointer and the others make room.
    KeyBarList* list = editor->keyList();
    const QPoint start = list->row(1)->geometry().center();
    QTest::mouseMove(list, start);
    QTest::mousePress(list, Qt::LeftButton, Qt::NoModifier, start);
    for (int dy = 10; dy <= 130; dy += 10) {
        // Built by hand to state that the left button is held during the move. The button that
        // caused the event is NoButton, as Qt has it for moves.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, dy)), list->mapToGlobal(QPointF(start + QPoint(0, dy))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list, &move);
    }
    // Taken before the release, while the row is still lifted.
    saveScreenshot(*navigator_, QStringLiteral("keybar-editor-dragging-light"));
    QTest::mouseRelease(list, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 130));
    settle();
    // The 130 pixels carry ctrl from place 1 to place 4, so alt, tab and left each move up by one.
    ASSERT_TRUE(waitUntil([&] { return keysOf(saved()) == ids("esc alt tab left ctrl up down right pipe tilde nope f5"); }))
        << QJsonDocument(saved()).toJson().toStdString();
}
