/*
 * Drives the settings page, and the pages and dialogs it leads to, through a shown main window. A
 * test can put a settings file into its own folder; the app state is loaded from there, and clicks
 * and keys then change it. Results are checked in up to three places: the file, the values in
 * memory and what is on the screen. The file is written in the background, so checks on it poll or
 * queue behind the writes. `start` must come first, as state and window are null until then.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>
#include <libssh/libssh.h>

#include "core/async/background.h"
#include "core/diag/diag.h"
#include "core/lock/pin_lock.h"
#include "l10n/app_localizations.h"
#include "support/gui_support.h"
#include "ui/kit/drop_down.h"
#include "ui/kit/navigator.h"
#include "ui/kit/segmented_button.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/switch.h"
#include "ui/kit/title_bar.h"
#include "ui/ostrel_app.h"
#include "ui/settings/about_dialog.h"
#include "ui/settings/accent_swatches.h"
#include "ui/settings/diag_screen.h"
#include "ui/settings/keys_screen.h"
#include "ui/settings/secret_text_field.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/terminal_preview.h"
#include "ui/terminal/key_bar_editor.h"
#include "ui/terminal/terminal_screen.h"
#include "ui/terminal/terminal_view.h"
#include "ui/theme/app_theme.h"

namespace ostrel::test {
namespace {

// Builds the app by hand from a state in a temporary folder, so that a test can decide what is on
// disk before it loads. The helpers work on the page on top of the navigator, which need not be
// the settings page.
class SettingsTest : public ::testing::Test {
protected:
    // `settingsJson` is what the file holds before the app starts (nothing: no file).
    void start(const std::string& settingsJson = {}, QSize size = {900, 700}) {
        // Must come before loadState, which reads the folder once; a file written later would not
        // be what the app started with.
        if (!settingsJson.empty()) writeFile(dir.file(QStringLiteral("settings.json")), settingsJson);
        state = loadState(dir);
        window = std::make_unique<OstrelApp>(*state);
        window->resize(size);
        window->show();
        settle();
    }

    void TearDown() override {
        // The windows refer to the state, so they go first, and events still waiting are handled
        // while the state is alive.
        terminalWindow.reset();
        window.reset();
        settle();
    }

    SettingsScreen* openSettings() {
        auto* button = window->findChild<QAbstractButton*>(QStringLiteral("settingsButton"));
        EXPECT_NE(button, nullptr);
        // ASSERT cannot be used in a function that returns a value, so a missing button is
        // reported above and null is returned. The same goes for a wrong page below: the caller
        // has to check.
        if (!button) return nullptr;
        EXPECT_EQ(button->toolTip().contains(QStringLiteral("Settings")), true);
        clickOn(button);
        settle();
        auto* screen = qobject_cast<SettingsScreen*>(window->navigator()->top());
        EXPECT_NE(screen, nullptr);
        return screen;
    }

    // Looks on the top page alone and passes over hidden widgets, so null means "not on show",
    // even if the widget exists. Tests rely on that for tiles that appear with a setting. A tile
    // that is merely scrolled out of view is still found.
    template <typename T>
    T* find(const QString& name) {
        QWidget* top = window->navigator()->top();
        for (T* each : top->findChildren<T*>(name))
            if (each->isVisibleTo(top)) return each;
        return nullptr;
    }

    // Brings `widget` into view in the settings list, as the user would scroll to it.
    void scrollTo(QWidget* widget) {
        auto* screen = qobject_cast<SettingsScreen*>(window->navigator()->top());
        // The margin of 60 pixels keeps the widget off the upper and lower edge. On any other page
        // nothing is scrolled, so click() can be used there too.
        if (screen) screen->scrollArea()->ensureWidgetVisible(widget, 0, 60);
        settle();
    }

    void click(QWidget* widget) {
        // A failed ASSERT ends this helper but not the test, which carries on with its next line.
        ASSERT_NE(widget, nullptr);
        scrollTo(widget);
        clickOn(widget);
        settle();
    }

    // Chooses the item of a drop-down with that text, with the keyboard.
    void choose(QComboBox* box, const QString& text) {
        ASSERT_NE(box, nullptr);
        const int target = box->findText(text);
        ASSERT_GE(target, 0) << text.toStdString();
        activateMain();
        scrollTo(box);
        box->setFocus(Qt::TabFocusReason);
        // With nothing selected the index is -1; Home moves to the first item, so that the arrow
        // keys have a place to start from.
        if (box->currentIndex() < 0) pressKey(Qt::Key_Home);
        // One key press moves one item, towards the target from either side. The bound of 20
        // presses ends the loop if the box does not react, and the check after it then fails.
        for (int guard = 0; guard < 20 && box->currentIndex() != target; ++guard)
            pressKey(box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(box->currentIndex(), target);
        settle();
    }

    // The keys go to the main window (a terminal window may have been the active one).
    void activateMain() {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Reads the file afresh at each call and lets errors through; fileHas deals with them for
    // callers that poll.
    ParsedJson file() {
        return ParsedJson::parse(readFile(dir.file(QStringLiteral("settings.json"))));
    }
    // Waits until the settings writes so far are on disk and whoever waited for them has gone
    // on: a flow that saves the settings ends only then (and the file can hold the new value a
    // moment before that).
    void settingsWritten() {
        // The empty job is queued under the same path as the writes, so its turn comes after those
        // already waiting.
        waitFor(runSerialized(dir.file(QStringLiteral("settings.json")), [] {}));
        settle();
    }
    // The file as written after the last change: waits until `key` holds `value`.
    bool fileHas(const char* key, const ParsedJson& value) {
        return waitUntil([&] {
            try {
                return file().at(key) == value;
            } catch (...) {
                return false;
            }
        });
    }

    // The order matters: members are destroyed from the last to the first, so the windows go
    // before the state they use, and the folder goes last.
    TempDir dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<OstrelApp> window;
    std::unique_ptr<QWidget> terminalWindow;
};

TEST_F(SettingsTest, HostsScreenOpensTheSettingsFromItsTitleBar) {
    start();
    SettingsScreen* screen = openSettings();
    ASSERT_NE(screen, nullptr);
    const QStringList shown = visibleTexts(*screen);
    EXPECT_TRUE(shown.contains(QStringLiteral("Settings")));
    for (const char* heading : {"Appearance", "Terminal"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(heading))) << heading;
    // The tiles in order, from the top of the list down.
    QStringList order;
    for (const char* name : {"language", "themeMode", "accent", "fontSize", "terminalTheme",
                             "terminalPreview", "cursor", "keepAwake", "altScroll", "tmuxPrefix",
                             "keyBar", "keyBarEditorTile", "push", "appLockTile", "deviceKeyTile",
                             "importedKeysTile", "agentHelpTile", "diagTile", "aboutTile"})
        order << QString::fromUtf8(name);
    // Starts below zero so that the first tile may sit at 0. Positions are mapped to the page,
    // which makes tiles with different parents comparable, and each has to lie strictly lower than
    // the one before.
    int lastY = -1;
    for (const QString& name : order) {
        QWidget* widget = find<QWidget>(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        const int y = widget->mapTo(screen, QPoint(0, 0)).y();
        EXPECT_GT(y, lastY) << name.toStdString();
        lastY = y;
    }
}

TEST_F(SettingsTest, EveryControlWritesTheFileAndTheRunningApp) {
    start();
    ASSERT_NE(openSettings(), nullptr);

    choose(find<DropDown>(QStringLiteral("language")), QStringLiteral("Polski"));
    EXPECT_TRUE(fileHas("language", "pl"));
    // The page and the home page speak Polish at once.
    ASSERT_TRUE(waitUntil([&] {
        // The page is fetched again in each poll, so the check holds even if the change of
        // language replaces it.
        auto* screen = qobject_cast<SettingsScreen*>(window->navigator()->top());
        return screen && visibleTexts(*screen).contains(QStringLiteral("Ustawienia"));
    }));
    EXPECT_EQ(texts().localeName(), QStringLiteral("pl"));
    // Back to English, because the checks further down compare English texts such as "Font size:
    // 14".
    choose(find<DropDown>(QStringLiteral("language")), QStringLiteral("English"));
    EXPECT_TRUE(fileHas("language", "en"));
    ASSERT_TRUE(waitUntil([&] { return texts().localeName() == QStringLiteral("en"); }));
    settle();

    // The light colour is kept from before the switch; the dark theme is then judged by being
    // darker, without fixing an exact colour.
    const QColor lightWindow = QApplication::palette().color(QPalette::Window);
    click(find<SegmentedButton>(QStringLiteral("themeMode"))->segment(int(ThemeMode::dark)));
    EXPECT_TRUE(fileHas("themeMode", "dark"));
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightnessF(), lightWindow.lightnessF());

    const QColor primaryBefore = currentColorScheme().primary;
    // Swatch 2 is stored as its index, and its colour has to reach the running scheme as well as
    // the file.
    click(find<AccentSwatches>(QStringLiteral("accent"))->swatch(2));
    EXPECT_TRUE(fileHas("accent", 2));
    EXPECT_NE(currentColorScheme().primary, primaryBefore);
    EXPECT_TRUE(find<AccentSwatches>(QStringLiteral("accent"))->swatch(2)->isChecked());
    EXPECT_FALSE(find<AccentSwatches>(QStringLiteral("accent"))->swatch(0)->isChecked());

    // One step of the slider saves the whole point at once.
    auto* slider = find<QSlider>(QStringLiteral("fontSize"));
    ASSERT_NE(slider, nullptr);
    scrollTo(slider);
    slider->setFocus(Qt::TabFocusReason);
    pressKey(Qt::Key_Right);
    // Searches the raw text, because the written form 14.0 is what counts here and not just the
    // number.
    EXPECT_TRUE(waitUntil([&] {
        return readFile(dir.file(QStringLiteral("settings.json"))).find("\"fontSize\":14.0") !=
               std::string::npos;
    }));
    EXPECT_EQ(state->settings().values().fontSize, 14.0);
    EXPECT_TRUE(visibleTexts(*window->navigator()->top()).contains(QStringLiteral("Font size: 14")));

    choose(find<DropDown>(QStringLiteral("terminalTheme")), QStringLiteral("Dracula"));
    EXPECT_TRUE(fileHas("terminalTheme", "dracula"));

    click(find<SegmentedButton>(QStringLiteral("cursor"))->segment(int(CursorShape::underline)));
    EXPECT_TRUE(fileHas("cursor", "underline"));

    choose(find<DropDown>(QStringLiteral("tmuxPrefix")), QStringLiteral("C-a"));
    EXPECT_TRUE(fileHas("tmuxPrefix", "C-a"));

    // The switches: a click anywhere on the row flips the setting, and again flips it back.
    struct SwitchCase {
        const char* tile;
        const char* key;
        bool (*value)(const SettingsValues&);
    };
    const SwitchCase switches[] = {
        {"keepAwake", "keepAwake", [](const SettingsValues& v) { return v.keepAwake; }},
        {"keyBar", "keyBar", [](const SettingsValues& v) { return v.keyBar; }},
        {"push", "push", [](const SettingsValues& v) { return v.push; }},
    };
    for (const SwitchCase& each : switches) {
        SCOPED_TRACE(each.tile);
        auto* tile = find<SwitchTile>(QString::fromUtf8(each.tile));
        ASSERT_NE(tile, nullptr);
        // The starting value is read rather than assumed, so a case works whichever way the
        // setting stands. The second click leaves it as it was found.
        const bool before = each.value(state->settings().values());
        click(tile);
        EXPECT_TRUE(fileHas(each.key, !before));
        EXPECT_EQ(tile->control()->isChecked(), !before);
        click(tile);
        EXPECT_TRUE(fileHas(each.key, before));
    }

    click(find<ListTile>(QStringLiteral("altScroll")));
    QDialog* dialog = waitForDialog(QStringLiteral("altScrollDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<QRadioButton*>(QStringLiteral("altScroll_auto"))->isChecked());
    auto* arrows = dialog->findChild<QRadioButton*>(QStringLiteral("altScroll_arrows"));
    ASSERT_NE(arrows, nullptr);
    // On its label, where a click chooses it.
    QTest::mouseClick(arrows, Qt::LeftButton, {}, QPoint(12, arrows->height() / 2));
    EXPECT_TRUE(fileHas("altScroll", "arrows"));
    settle();
    // The tile shows the chosen row, a dot and then an explanation, so it must have been rewritten
    // after the choice.
    EXPECT_EQ(find<ListTile>(QStringLiteral("altScroll"))->subtitleLabel()->text(),
              QStringLiteral("Arrow keys · When the program takes no mouse input (e.g. tmux with mouse off)"));
}

TEST_F(SettingsTest, AnOpenTerminalTakesTheThemeFontAndCursorAtOnce) {
    start();
    // A terminal in a window of its own, on a server that refuses: the view is what counts.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    HostPtr host = makeHost(QStringLiteral("web"), QStringLiteral("root"), QStringLiteral("127.0.0.1"),
                            SessionMode::plain, port);
    waitFor(state->upsert(host));
    // With a window of its own the terminal stays on show while the main window displays the
    // settings, so changes can be seen on it at once.
    terminalWindow = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(terminalWindow.get());
    layout->setContentsMargins(0, 0, 0, 0);
    TerminalTarget target;
    target.host = host;
    auto* terminal = new TerminalScreen(*state, target, terminalWindow.get());
    layout->addWidget(terminal);
    terminalWindow->resize(700, 400);
    terminalWindow->show();
    settle();
    TerminalView* view = terminal->view();
    const QSize cellBefore = view->cellRect(0, 0).size();
    // A cell far from any text shows the theme's background.
    auto background = [&] {
        const QImage picture = view->grab().toImage();
        const QRect cell = view->cellRect(view->columns() - 2, view->rows() - 2);
        // The picture is measured in device pixels and the cell in logical ones. With a ratio of
        // 2, a cell centre at (100, 50) is found at pixel (200, 100).
        return picture.pixelColor(cell.center() * picture.devicePixelRatio());
    };
    EXPECT_EQ(background(), QColor::fromRgba(defaultTerminalTheme().background));

    ASSERT_NE(openSettings(), nullptr);
    choose(find<DropDown>(QStringLiteral("terminalTheme")), QStringLiteral("Solarized Light"));
    EXPECT_TRUE(fileHas("terminalTheme", "solarized-light"));
    EXPECT_EQ(background(), QColor::fromRgb(0xFD, 0xF6, 0xE3));

    auto* slider = find<QSlider>(QStringLiteral("fontSize"));
    // The terminal window was shown last and may be the active one, in which case the arrow keys
    // would not reach the slider.
    activateMain();
    scrollTo(slider);
    slider->setFocus(Qt::TabFocusReason);
    // Each press is one point, so five presses lead from 13 to the 18 expected below.
    for (int i = 0; i < 5; ++i) pressKey(Qt::Key_Right);
    EXPECT_TRUE(fileHas("fontSize", 18.0));
    settle();
    // Measured again on the same view: the terminal must have grown its cells in place, without
    // being opened anew.
    const QSize cellAfter = view->cellRect(0, 0).size();
    EXPECT_GT(cellAfter.height(), cellBefore.height());
    EXPECT_GT(cellAfter.width(), cellBefore.width());
    // The preview is a terminal view too, with the same cells.
    TerminalPreview* preview = qobject_cast<SettingsScreen*>(window->navigator()->top())->preview();
    EXPECT_EQ(preview->view()->cellRect(0, 0).size(), cellAfter);
    EXPECT_TRUE(preview->view()->rowText(0).startsWith(QStringLiteral("user@server:~/app$ ls")));
    EXPECT_EQ(preview->view()->rowText(2), QStringLiteral("error: warning ok"));
}

TEST_F(SettingsTest, AnUnknownScrollingValueShowsAutoAndSelectsNoRow) {
    // A value that none of the rows stands for, as a hand-edited file might hold.
    start(R"({"altScroll":"sideways"})");
    ASSERT_NE(openSettings(), nullptr);
    auto* tile = find<ListTile>(QStringLiteral("altScroll"));
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(tile->subtitleLabel()->text().startsWith(QStringLiteral("Auto · ")));
    click(tile);
    // The dialog may be deleted once it closes. The guarded pointer then turns null, which the
    // wait below counts as closed.
    QPointer<QDialog> dialog = waitForDialog(QStringLiteral("altScrollDialog"));
    ASSERT_NE(dialog, nullptr);
    QStringList rows;
    for (QRadioButton* radio : dialog->findChildren<QRadioButton*>()) {
        rows << radio->text();
        // The tile falls back to "Auto" in its text, but the dialog does not claim that anything
        // was chosen.
        EXPECT_FALSE(radio->isChecked()) << radio->text().toStdString();
    }
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Auto"), QStringLiteral("Mouse wheel"),
                                 QStringLiteral("tmux copy-mode"), QStringLiteral("Arrow keys")}));
    // Dismissing changes nothing.
    dialog->activateWindow();
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    settle();
    // The unknown value is kept in memory as it was read, and the fallback is for display alone.
    EXPECT_EQ(state->settings().values().altScroll, QStringLiteral("sideways"));
}

TEST_F(SettingsTest, AStoredPrefixOrThemeNotOfferedShowsTheirFallbacks) {
    start(R"({"terminalTheme":"neon","tmuxPrefix":"C-x"})");
    ASSERT_NE(openSettings(), nullptr);
    // The two boxes fall back differently: an unknown theme selects no entry at all, while an
    // unknown prefix shows C-b.
    EXPECT_EQ(find<DropDown>(QStringLiteral("terminalTheme"))->currentIndex(), -1);
    EXPECT_EQ(find<DropDown>(QStringLiteral("tmuxPrefix"))->currentText(), QStringLiteral("C-b"));
    // Nothing is written back until the user chooses.
    EXPECT_EQ(state->settings().values().tmuxPrefix, QStringLiteral("C-x"));
}

TEST_F(SettingsTest, LockAfterOfferedValuesAndOneMinuteForOthers) {
    // The PIN has to be stored before the app starts with its lock on. A temporary state on the
    // same folder does that; it lives until the end of this statement, and so through the wait.
    waitFor(loadState(dir)->pinLock().set(QStringLiteral("2468"), true));
    start(R"({"appLock":true,"lockAfter":120})");
    ASSERT_NE(openSettings(), nullptr);
    auto* lockAfter = find<DropDown>(QStringLiteral("lockAfter"));
    ASSERT_NE(lockAfter, nullptr);
    QStringList items;
    for (int i = 0; i < lockAfter->count(); ++i) items << lockAfter->itemText(i);
    EXPECT_EQ(items, (QStringList{QStringLiteral("Immediately"), QStringLiteral("30 s away"),
                                  QStringLiteral("1 min away"), QStringLiteral("5 min away"),
                                  QStringLiteral("15 min away")}));
    // 120 s is not among the choices, so the box shows one minute while the stored 120 stays
    // untouched until the user picks something.
    EXPECT_EQ(lockAfter->currentText(), QStringLiteral("1 min away"));
    EXPECT_EQ(state->settings().values().lockAfter, 120);
    choose(lockAfter, QStringLiteral("5 min away"));
    // The file holds seconds: five minutes are 5 * 60 = 300, and "Immediately" is 0.
    EXPECT_TRUE(fileHas("lockAfter", 300));
    choose(lockAfter, QStringLiteral("Immediately"));
    EXPECT_TRUE(fileHas("lockAfter", 0));
}

TEST_F(SettingsTest, TheLockTilesSetTheLockAndTurningItOffAsksFirst) {
    start();
    ASSERT_NE(openSettings(), nullptr);
    auto* lock = find<SwitchTile>(QStringLiteral("appLockTile"));
    ASSERT_NE(lock, nullptr);
    // While the lock is off, the tiles for changing the PIN and for the delay are not on show, so
    // find() gives null. Both are expected once the lock is on.
    EXPECT_EQ(find<ListTile>(QStringLiteral("changePinTile")), nullptr);
    EXPECT_EQ(find<DropDown>(QStringLiteral("lockAfter")), nullptr);

    // On: a new PIN, then the lock.
    click(lock);
    EXPECT_FALSE(lock->control()->isChecked());  // not before the PIN is stored
    QDialog* set = waitForDialog(QStringLiteral("setPinDialog"));
    ASSERT_NE(set, nullptr);
    set->findChild<QLineEdit*>(QStringLiteral("pinFirst"))->setText(QStringLiteral("97531"));
    set->findChild<QLineEdit*>(QStringLiteral("pinRepeat"))->setText(QStringLiteral("97531"));
    clickOn(set->findChild<QPushButton*>(QStringLiteral("savePinButton")));
    ASSERT_TRUE(fileHas("appLock", true));
    // The file can already hold the new value while the flow that saved it is still under way, and
    // the switch is checked next.
    settingsWritten();
    EXPECT_TRUE(lock->control()->isChecked());
    EXPECT_NE(find<ListTile>(QStringLiteral("changePinTile")), nullptr);
    EXPECT_NE(find<DropDown>(QStringLiteral("lockAfter")), nullptr);

    // Off, cancelled: the lock stays, and so does the PIN.
    click(lock);
    QPointer<QDialog> verify = waitForDialog(QStringLiteral("verifyPinDialog"));
    ASSERT_NE(verify, nullptr);
    clickOn(findButton(*verify, QStringLiteral("Cancel")));
    ASSERT_TRUE(waitUntil([&] { return !verify || !verify->isVisible(); }));
    settle();
    EXPECT_TRUE(state->settings().values().appLock);
    EXPECT_TRUE(lock->control()->isChecked());
    // Asks the PIN store itself, since an unchanged switch would not show whether the PIN had been
    // dropped.
    EXPECT_EQ(waitFor(state->pinLock().verify(QStringLiteral("97531"))).check, PinCheck::ok);

    // Off, confirmed: the lock goes and the PIN is forgotten.
    click(lock);
    verify = waitForDialog(QStringLiteral("verifyPinDialog"));
    ASSERT_NE(verify, nullptr);
    auto* field = verify->findChild<QLineEdit*>(QStringLiteral("pinField"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    typeText(QStringLiteral("97531"));
    pressKey(Qt::Key_Return);
    // Return confirms the PIN; the setting changes only after that, so the file is polled before
    // the switch is looked at.
    ASSERT_TRUE(fileHas("appLock", false));
    settingsWritten();
    EXPECT_FALSE(lock->control()->isChecked());
    // The very PIN that was right a moment ago is now refused, which shows that it is gone from
    // the store and not merely unused.
    EXPECT_EQ(waitFor(state->pinLock().verify(QStringLiteral("97531"))).check, PinCheck::wrong);
}

TEST_F(SettingsTest, ImportedKeysTileCountsKeysAndTheKeysPageCopiesAndDeletes) {
    start();
    ASSERT_NE(openSettings(), nullptr);
    auto* tile = find<ListTile>(QStringLiteral("importedKeysTile"));
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(tile->subtitleLabel()->isVisible());  // no keys, no subtitle

    ssh_key raw = nullptr;
    // The 0 is the key size in bits, which has no effect for Ed25519 because its keys have a fixed
    // size.
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
    const ImportedKey key = waitFor(state->keys().add(SshKey(raw), QStringLiteral("laptop")));
    HostPtr host = makeHost(QStringLiteral("web"), QStringLiteral("root"), QStringLiteral("10.0.0.5"));
    // The host is made to depend on the key, so that deleting the key further down has a visible
    // effect on it.
    host->auth = AuthMethod::key;
    host->keyId = key.id;
    waitFor(state->upsert(host));
    settle();
    EXPECT_EQ(tile->subtitleLabel()->text(), QStringLiteral("1"));
    EXPECT_TRUE(tile->subtitleLabel()->isVisible());

    click(tile);
    auto* keys = qobject_cast<KeysScreen*>(window->navigator()->top());
    ASSERT_NE(keys, nullptr);
    const QStringList shown = visibleTexts(*keys);
    EXPECT_TRUE(shown.contains(QStringLiteral("Imported keys")));
    EXPECT_TRUE(shown.contains(QStringLiteral("laptop")));
    // Type and fingerprint share one label with a line break between them, so they are looked for
    // as one text.
    EXPECT_TRUE(shown.contains(key.type + u'\n' + key.fp)) << shown.join(u'|').toStdString();
    screenshots(*state, *window, QStringLiteral("settings-keys"));

    // Opens the menu anew at each call and waits for the popup to exist; it returns null if none
    // appears. The assignment inside the condition keeps the pointer found by the last poll.
    auto openMenu = [&]() -> QMenu* {
        clickOn(keys->findChild<QWidget*>(QStringLiteral("keyMenu")));
        QMenu* menu = nullptr;
        waitUntil([&] { return (menu = keys->findChild<QMenu*>(QStringLiteral("keyMenuPopup"))) != nullptr; });
        return menu;
    };
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Copy public key"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Delete"));
    menu->actions()[0]->trigger();
    menu->close();
    // The copied line is the public key followed by the key's name as its comment.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), key.pub + QStringLiteral(" laptop"));
    SnackBar* bar = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (bar = window->findChild<SnackBar*>()) != nullptr; }));
    EXPECT_EQ(bar->text(), QStringLiteral("Copied"));

    // Cancelled first, then deleted.
    for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Delete")}) {
        menu = openMenu();
        ASSERT_NE(menu, nullptr);
        menu->actions()[1]->trigger();
        menu->close();
        // Guarded, because the dialog may delete itself after the answer while the wait below
        // still asks about it.
        QPointer<QDialog> ask = waitForDialog(QStringLiteral("deleteKeyDialog"));
        ASSERT_NE(ask, nullptr);
        EXPECT_TRUE(visibleTexts(*ask).contains(QStringLiteral("Delete key laptop?")));
        EXPECT_TRUE(visibleTexts(*ask).contains(QStringLiteral("Servers that use it will ask for a password.")));
        clickOn(findButton(*ask, answer));
        ASSERT_TRUE(waitUntil([&] { return !ask || !ask->isVisible(); }));
        settle();
        EXPECT_EQ(state->keys().keys().size(), answer == QStringLiteral("Cancel") ? 1u : 0u);
    }
    // The page follows once the state has saved and told its listeners.
    EXPECT_TRUE(waitUntil([&] { return !visibleTexts(*keys).contains(QStringLiteral("laptop")); }));
    // The host that used the deleted key has been switched to asking for a password.
    EXPECT_EQ(host->auth, AuthMethod::password);
    // Back on the settings, the count has gone.
    window->navigator()->pop();
    settle();
    // With no keys left the tile hides its count instead of showing 0.
    EXPECT_FALSE(find<ListTile>(QStringLiteral("importedKeysTile"))->subtitleLabel()->isVisible());
}

TEST_F(SettingsTest, DiagnosticsShowNewestFirstShipSwitchAndCopy) {
    // Written before the app starts, the first line before the second. On the page the second must
    // come first, so its position in the text has to be the smaller one.
    Diag::write(QStringLiteral("settings test first"));
    Diag::write(QStringLiteral("settings test second \u202e reversed"));
    start();
    ASSERT_NE(openSettings(), nullptr);
    click(find<ListTile>(QStringLiteral("diagTile")));
    auto* page = qobject_cast<DiagScreen*>(window->navigator()->top());
    ASSERT_NE(page, nullptr);
    const QString shown = page->lines()->toPlainText();
    const qsizetype second = shown.indexOf(QStringLiteral("settings test second"));
    const qsizetype first = shown.indexOf(QStringLiteral("settings test first"));
    ASSERT_GE(second, 0);
    ASSERT_GE(first, 0);
    EXPECT_LT(second, first);
    EXPECT_FALSE(shown.contains(QChar(0x202e)));  // shown as an escape, not obeyed

    auto* shipping = page->findChild<SwitchTile*>(QStringLiteral("diagShipping"));
    ASSERT_NE(shipping, nullptr);
    EXPECT_FALSE(shipping->control()->isChecked());
    clickOn(shipping);
    EXPECT_TRUE(fileHas("diagShipping", true));
    // The file alone is not enough: the running log has to follow the switch at once, in both
    // directions.
    EXPECT_TRUE(Diag::instance().shippingEnabled());

    clickOn(page->findChild<QWidget*>(QStringLiteral("copyLog")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Diag::instance().dump());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("device: ")));
    screenshots(*state, *window, QStringLiteral("settings-diagnostics"));

    // The log object is shared by the whole process, so turning shipping off again also keeps it
    // from staying on for the tests that follow.
    clickOn(shipping);
    EXPECT_TRUE(fileHas("diagShipping", false));
    EXPECT_FALSE(Diag::instance().shippingEnabled());
}

TEST_F(SettingsTest, PinFieldTakesAtMostEightDigitsAndNoLetters) {
    start();
    // In PIN mode letters are dropped and digits stop at eight: "12a3b" leaves "123", and the
    // ninth digit of "123456789" is lost. Outside it the text is kept as typed, blanks included.
    struct Case {
        bool pinMode;
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {
        {true, "123456789", "12345678"},
        {true, "12a3b", "123"},
        {false, "pa55 word", "pa55 word"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.typed);
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        // Set by the callback handed to the field, which has to run when Return is pressed.
        bool entered = false;
        auto* field = new SecretField(QStringLiteral("PIN"),
                                      {each.pinMode, true, [&entered] { entered = true; }}, &holder);
        layout->addWidget(field);
        holder.show();
        holder.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&holder));
        ASSERT_EQ(QApplication::focusWidget(), field->lineEdit());  // focus on show
        typeText(QString::fromUtf8(each.typed));
        EXPECT_EQ(field->text(), QString::fromUtf8(each.kept));
        // The input is masked in both modes, for PINs as well as for passwords.
        EXPECT_EQ(field->lineEdit()->echoMode(), QLineEdit::Password);
        pressKey(Qt::Key_Return);
        EXPECT_TRUE(entered);
        field->setErrorText(QStringLiteral("Wrong PIN or password"));
        EXPECT_TRUE(visibleTexts(holder).contains(QStringLiteral("Wrong PIN or password")));
    }
}

TEST_F(SettingsTest, AboutShowsTheVersionOfTheBuild) {
    start();
    ASSERT_NE(openSettings(), nullptr);
    click(find<ListTile>(QStringLiteral("aboutTile")));
    auto* box = qobject_cast<QMessageBox*>(waitForDialog(QStringLiteral("aboutDialog")));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Ostrel SSH"));
    // Checks the shape first, three numbers with dots and then something in brackets, for instance
    // "1.2.3 (45)". The comparison after it would also pass if the version and the build number
    // were empty.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+ \\(.+\\)$"))
                    .match(box->informativeText())
                    .hasMatch())
        << box->informativeText().toStdString();
    EXPECT_EQ(box->informativeText(), appVersion() + QStringLiteral(" (") + appBuildNumber() + u')');
    EXPECT_FALSE(box->iconPixmap().isNull());
    box->close();
}

TEST_F(SettingsTest, Screenshots) {
    // The window is made 2300 pixels high to fit the long page without scrolling.
    start({}, {900, 2300});
    SettingsScreen* screen = openSettings();
    ASSERT_NE(screen, nullptr);
    // The whole page at once in a tall window, then scrolled in a usual one.
    screenshots(*state, *window, QStringLiteral("settings-whole"));
    window->resize(900, 700);
    settle();
    QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
    screenshots(*state, *window, QStringLiteral("settings-top"), [&] { bar->setValue(0); });
    // A maximum of 0 would mean that nothing can be scrolled, and the pictures of the top and the
    // bottom would be the same.
    ASSERT_GT(bar->maximum(), 0);
    // The end of the scroll range is read when the callback runs, as it can change with the
    // layout.
    screenshots(*state, *window, QStringLiteral("settings-bottom"), [&] { bar->setValue(bar->maximum()); });

    click(find<ListTile>(QStringLiteral("keyBarEditorTile")));
    ASSERT_NE(qobject_cast<KeyBarEditor*>(window->navigator()->top()), nullptr);
    screenshots(*state, *window, QStringLiteral("settings-key-bar-editor"));
}

}  // namespace
}  // namespace ostrel::test
