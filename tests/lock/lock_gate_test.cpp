// The lock gate on the real main window, driven as someone at the keyboard would: keys and
// clicks through the window system, every shortcut of the app, Tab, and the content kept
// running behind the lock.

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>
#include <QWindow>
#include <libssh/libssh.h>

#include "core/lock/pin_lock.h"
#include "l10n/app_localizations.h"
#include "support/fake_clock.h"
#include "ui/kit/navigator.h"
#include "ui/lock/app_lock_actions.h"
#include "ui/lock/lock_gate.h"
#include "ui/lock/pin_entry.h"
#include "ui/lock/pin_lock_screen.h"
#include "ui/ostrel_app.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "workspace/workspace_support.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Must differ from the "1111" the tests use as a wrong entry. It is also the text searched for in
// the log, so every test that checks the log has to type this one.
const QString kPin = QStringLiteral("2468");

// Puts a PinLock of its own and a fake clock around the workspace state. The lock and the gate
// share that clock, so one clock.advance() moves both the wait after wrong entries and the time
// away. A test that wants the window to start locked calls turnLockOn() before showWindow();
// enterPin() works only once a lock screen is up.
class GateTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // A skip in the base SetUp() returns from that function alone, so this one has to stop by
        // itself before it touches the state.
        if (IsSkipped()) return;
        PinLock::Options options;
        options.params = PinParams{8, 1};  // the real cost is measured by bench_pin_derive
        // Wall time moves with the test's clock.
        options.now = [this] {
            // A fixed base plus the fake clock's time in milliseconds: clock.advance(20s) adds
            // 20000, and real time spent in a test adds nothing.
            return 1'800'000'000'000 + std::chrono::duration_cast<std::chrono::milliseconds>(
                                           clock.now().time_since_epoch())
                                           .count();
        };
        lock = std::make_unique<PinLock>(state->secrets(), options);
    }

    void TearDown() override {
        // The window goes first because it was built on the state, the lock and the clock.
        // settle() then runs while all three still exist, and the base takes the state down last.
        window.reset();
        settle();
        WorkspaceTest::TearDown();
    }

    // Stores the PIN before the switch goes on, and waits for both, so a window shown next finds a
    // lock that can be opened. lockAfter is in seconds.
    void turnLockOn(int lockAfter = 60) {
        waitFor(lock->set(kPin, true));
        waitFor(state->settings().update([lockAfter](SettingsValues& values) {
            values.appLock = true;
            values.lockAfter = lockAfter;
        }));
    }

    // The app's main window with the gate, shown and active, as main() builds it.
    void showWindow() {
        // The gate is installed before show(), so a locked window has no moment in which its
        // content is visible. A failed ASSERT here ends this helper, not the test that called it.
        window = std::make_unique<OstrelApp>(*state);
        window->resize(900, 600);
        // The reset reports its exit status to this lambda, which notes it; the test process lives
        // on to look at the files.
        gate = installLockGate(*window, state->settings(), *lock,
                               appLockReset(*state, [this](int status) { quitStatus = status; }),
                               clock);
        window->show();
        window->activateWindow();
        // Key events go by the active window's focus, so typing before this point could miss the
        // PIN field.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
    }

    // Null while there is no lock screen. Ask again after each step instead of keeping the
    // pointer, since unlocking can take the entry away.
    PinEntry* entry() const { return gate->lockScreen() ? gate->lockScreen()->entry() : nullptr; }

    // Types into whatever has the focus, through the window system.
    void typeIntoWindow(const QString& text) {
        for (QChar c : text) {
            // Qt's codes for letters are those of the capitals, so 'c' becomes Key_C, while digits
            // and the space keep their own code. No Shift is sent, so letters arrive in lower case
            // and a capital in the text would be lost.
            const Qt::Key key = c == u'\r' ? Qt::Key_Return : Qt::Key(c.toUpper().unicode());
            QTest::keyClick(window->windowHandle(), key, Qt::NoModifier);
            // Settling after each key lets a change of focus or state take effect before the next
            // key is sent.
            settle();
        }
    }
    // Sends the key twice, so a shortcut that got through could act twice. That suits checks that
    // nothing happens, not checks of what a shortcut does.
    void shortcut(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(window->windowHandle(), key, modifiers);
        settle();
        // And straight to whatever has the focus, as a synthesised event would arrive.
        if (QWidget* focus = QApplication::focusWidget()) QTest::keyClick(focus, key, modifiers);
        settle();
    }

    // Serves right and wrong PINs alike: it returns when the check is over and leaves the outcome
    // to the caller. It fails during a countdown, when the field stays disabled.
    void enterPin(const QString& pin) {
        ASSERT_NE(entry(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return entry()->field()->isEnabled(); }));
        // The keys go to whatever has the focus, so this proves that the lock screen took it
        // without a click.
        ASSERT_EQ(QApplication::focusWidget(), entry()->field());
        typeIntoWindow(pin + u'\r');
        // A right PIN may remove the entry, a wrong one leaves it there and no longer busy; either
        // ends the wait.
        ASSERT_TRUE(waitUntil([&] { return !entry() || !entry()->isBusy(); }));
        settle();
    }

    std::unique_ptr<PinLock> lock;
    FakeClock clock;
    std::unique_ptr<OstrelApp> window;
    // Null until showWindow() has run.
    LockGate* gate = nullptr;
    // Empty until a reset asks to quit, which keeps "not asked" apart from an exit status of 0.
    std::optional<int> quitStatus;
};

// Goes through locked at start, unlocked with two live terminals, locked again under a barrage of
// input, and unlocked once more. What the input would have changed is noted before the second lock
// and compared after it.
TEST_F(GateTest, StartsLockedAndGivesNothingAwayToTheKeyboardOrMouse) {
    Sshd* sshd = startSshd();
    std::vector<HostPtr> hosts;
    for (const char* name : {"payroll server", "build box"}) {
        hosts.push_back(hostFor(*sshd, name, SessionMode::plain));
        // The server's real fingerprint is stored beforehand, so connecting has a known key to
        // compare with.
        hosts.back()->fingerprint = sshd->hostFingerprint();
    }
    waitFor(state->addAll(hosts));
    turnLockOn();
    showWindow();

    // Locked before any server shows.
    ASSERT_TRUE(gate->isLocked());
    EXPECT_FALSE(gate->content()->isVisible());
    EXPECT_FALSE(visibleTexts(*window).join(u' ').contains(QStringLiteral("payroll")));
    screenshots(*state, *window, QStringLiteral("lock-screen-pin"));
    EXPECT_FALSE(visibleTexts(*window).join(u' ').contains(QStringLiteral("payroll")));

    enterPin(kPin);
    ASSERT_FALSE(gate->isLocked());
    EXPECT_TRUE(visibleTexts(*window).join(u' ').contains(QStringLiteral("payroll server")));

    // Two terminals, running.
    for (const HostPtr& host : hosts) openTerminal(window->hostsScreen(), *state, TerminalTarget(host));
    auto* tabs = qobject_cast<TerminalTabsScreen*>(window->navigator()->top());
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    // Both sessions have to be up before the lock, or there would be no running terminal for it to
    // cover.
    ASSERT_TRUE(waitUntil([&] {
        return tabs->screen(0)->linkState() == LinkState::connected &&
               tabs->screen(1)->linkState() == LinkState::connected;
    }));
    // The output is due a second later, by which time the window is locked; the 1500 ms wait
    // further down outlasts it.
    typeInto(*tabs->screen(1), QStringLiteral("sleep 1; echo still-running\r"));
    const int current = tabs->current();
    DialogScript dialogs;  // notes any dialog that opens
    // The text ends in a return, so a paste that got through would run as a command and show up in
    // a terminal.
    QGuiApplication::clipboard()->setText(QStringLiteral("echo pasted-while-locked\r"));

    const QColor terminalBackground =
        QColor::fromRgba(state->settings().terminalFor(hosts[1]->terminalTheme).background);
    // Looks at every second pixel in both directions, a quarter of the picture: 450 × 300 = 135000
    // samples for a 900 × 600 grab. The 10000 asked for below is then about 7 percent.
    const auto terminalPixels = [&](const QImage& picture) {
        int count = 0;
        for (int y = 0; y < picture.height(); y += 2)
            for (int x = 0; x < picture.width(); x += 2)
                if (picture.pixelColor(x, y) == terminalBackground) ++count;
        return count;
    };
    // Without this count the zero after locking would prove little: a wrong colour would give zero
    // as well.
    ASSERT_GT(terminalPixels(window->grab().toImage()), 10000) << "the terminal shows unlocked";

    gate->lock();
    settle();
    ASSERT_TRUE(gate->isLocked());
    EXPECT_FALSE(tabs->isVisible());
    const QString shown = visibleTexts(*window).join(u' ');
    EXPECT_FALSE(shown.contains(QStringLiteral("build box"))) << shown.toStdString();
    // Not one pixel of the terminal in a picture of the window.
    EXPECT_EQ(terminalPixels(saveScreenshot(*window, QStringLiteral("lock-over-terminals"))), 0);

    // Tab never leaves the lock screen.
    for (int i = 0; i < 12; ++i) {
        // Even rounds press Tab and odd ones Shift+Tab, which Qt reports as Key_Backtab, so the
        // focus is tried in both directions.
        QTest::keyClick(window->windowHandle(), i % 2 ? Qt::Key_Backtab : Qt::Key_Tab,
                        i % 2 ? Qt::ShiftModifier : Qt::NoModifier);
        settle();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(gate->lockScreen()->isAncestorOf(focus)) << focus->metaObject()->className();
    }
    // Every shortcut of the app, and typing, and clicks where the tabs were.
    shortcut(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    shortcut(Qt::Key_Tab, Qt::ControlModifier);
    shortcut(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    shortcut(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    shortcut(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    shortcut(Qt::Key_Left, Qt::AltModifier);
    shortcut(Qt::Key_Back, Qt::NoModifier);
    shortcut(Qt::Key_Escape, Qt::NoModifier);
    // Straight at the terminal, too: a hidden widget that still held the keys gets none.
    QTest::keyClicks(tabs->screen(1)->view(), QStringLiteral("echo typed-while-locked\r"));
    QTest::keyClick(tabs->screen(1)->view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(60, 20));
    QTest::mouseClick(window->windowHandle(), Qt::MiddleButton, {}, QPoint(450, 400));
    settle();
    ASSERT_TRUE(gate->isLocked());
    // A tab opened or closed would change count(), a switch of tabs current(), and a step back the
    // navigator's top screen.
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->current(), current);
    EXPECT_EQ(window->navigator()->top(), tabs);
    // The message is built only when the check fails, so begin() is not read from an empty
    // collection.
    EXPECT_TRUE(dialogs.seen.empty()) << dialogs.seen.begin()->first.toStdString();
    // The session goes on behind the lock.
    QTest::qWait(1500);

    enterPin(kPin);
    ASSERT_FALSE(gate->isLocked());
    EXPECT_TRUE(tabs->isVisible());
    EXPECT_EQ(tabs->count(), 2);
    const QString text = screenText(*tabs->screen(tabs->current()));
    EXPECT_TRUE(waitUntil([&] { return screenText(*tabs->screen(1)).contains(QStringLiteral("still-running")); }))
        << screenText(*tabs->screen(1)).toStdString();
    // Both terminals are searched, since stray input could have landed in either.
    for (int i = 0; i < 2; ++i) {
        const QString seen = screenText(*tabs->screen(i));
        EXPECT_FALSE(seen.contains(QStringLiteral("typed-while-locked"))) << seen.toStdString();
        EXPECT_FALSE(seen.contains(QStringLiteral("pasted-while-locked"))) << seen.toStdString();
    }
    EXPECT_TRUE(dialogs.seen.empty());
    EXPECT_FALSE(logText().contains(kPin)) << "a PIN never reaches the log";
}

// Four wrong entries give the plain error and the fifth starts a wait of 30 s. The fake clock
// carries the test through it: after 10.1 s the entry is still closed, after 30.1 s it is open
// again.
TEST_F(GateTest, FifthWrongEntryCountsDownAndTheRightOneOpens) {
    turnLockOn();
    showWindow();
    ASSERT_TRUE(gate->isLocked());
    for (int i = 1; i <= 4; ++i) {
        enterPin(QStringLiteral("1111"));
        EXPECT_EQ(entry()->errorText(), texts().lockWrongEntry());
        EXPECT_TRUE(entry()->field()->text().isEmpty()) << "the field is emptied after a check";
    }
    enterPin(QStringLiteral("1111"));
    EXPECT_EQ(entry()->errorText(), QStringLiteral("Too many attempts — try again in 30 s"));
    EXPECT_FALSE(entry()->field()->isEnabled());
    EXPECT_FALSE(entry()->unlockButton()->isEnabled());
    clock.advance(10s + 100ms);
    // 19.9 s are left and the text says 20, so the rest is rounded up to whole seconds.
    EXPECT_EQ(entry()->errorText(), QStringLiteral("Too many attempts — try again in 20 s"));
    // Typing and clicking "Unlock" meanwhile do nothing.
    typeIntoWindow(kPin + u'\r');
    clickOn(entry()->unlockButton());
    EXPECT_FALSE(entry()->isBusy());
    EXPECT_TRUE(gate->isLocked());
    screenshots(*state, *window, QStringLiteral("lock-screen-waiting"));
    clock.advance(20s);
    EXPECT_TRUE(entry()->field()->isEnabled());
    EXPECT_TRUE(entry()->unlockButton()->isEnabled());
    // The focus has to come back by itself when the wait ends; enterPin() below relies on it.
    EXPECT_EQ(QApplication::focusWidget(), entry()->field());
    enterPin(kPin);
    EXPECT_FALSE(gate->isLocked());
    EXPECT_FALSE(logText().contains(kPin));
}

TEST_F(GateTest, PasswordModeTakesLettersAndPinModeEightDigits) {
    // The false stores a password instead of a PIN, which is what makes the entry take letters.
    waitFor(lock->set(QStringLiteral("correct horse"), false));
    waitFor(state->settings().update([](SettingsValues& values) { values.appLock = true; }));
    showWindow();
    // The kind of entry may become known only after the lock screen shows, so it is waited for
    // before typing.
    ASSERT_TRUE(waitUntil([&] { return !entry()->isNumeric(); }));
    // No return yet, so the typed text can be read back from the field before it is submitted.
    typeIntoWindow(QStringLiteral("wrong"));
    EXPECT_EQ(entry()->field()->text(), QStringLiteral("wrong"));
    typeIntoWindow(QStringLiteral("\r"));
    ASSERT_TRUE(waitUntil([&] { return !entry()->isBusy(); }));
    screenshots(*state, *window, QStringLiteral("lock-screen-password"));
    entry()->field()->clear();
    typeIntoWindow(QStringLiteral("correct horse\r"));
    ASSERT_TRUE(waitUntil([&] { return !gate->isLocked(); }));

    // Replaces the password while the window is unlocked; the next lock has to come up in PIN
    // mode.
    waitFor(lock->set(kPin, true));
    gate->lock();
    settle();
    ASSERT_TRUE(waitUntil([&] { return entry() && entry()->isNumeric(); }));
    typeIntoWindow(QStringLiteral("12a34567890"));
    // The 'a' is dropped, 1 to 8 are kept, and the 9 and 0 that follow exceed the eight digits.
    EXPECT_EQ(entry()->field()->text(), QStringLiteral("12345678"));
}

// Emits the application's state changes by hand and moves the fake clock between them, so no real
// switch of windows is needed. The limit is 60 s at first: 30 s away stays open, 61 s locks, 59 s
// stays open, and then the limit drops to 0.
TEST_F(GateTest, AwayForLockAfterLocksAndAShorterSwitchDoesNot) {
    turnLockOn(60);
    showWindow();
    enterPin(kPin);
    ASSERT_FALSE(gate->isLocked());

    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    clock.advance(30s);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(gate->isLocked()) << "a short switch to another window";

    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationHidden);
    clock.advance(61s);
    // Checked before the application is active again, so the lock cannot have waited for the
    // return.
    EXPECT_TRUE(gate->isLocked()) << "the timer locks while the app stays away";
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    enterPin(kPin);
    ASSERT_FALSE(gate->isLocked());

    // Away for the whole grace time, measured on return (the timer did not get to fire).
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    // One second short of the 60: neither the timer nor the return may lock.
    clock.advance(59s);
    EXPECT_FALSE(gate->isLocked());
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(gate->isLocked());

    // Changed with the gate already in place, so the new limit has to count from the next time
    // away.
    waitFor(state->settings().update([](SettingsValues& values) { values.lockAfter = 0; }));
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    clock.advance(0ms);
    EXPECT_TRUE(gate->isLocked()) << "with 0 any moment away locks";
    enterPin(kPin);

    // While the lock is off the lifecycle is ignored.
    waitFor(state->settings().update([](SettingsValues& values) { values.appLock = false; }));
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    // An hour, far beyond any limit used here, so only the switched-off lock can explain an open
    // window.
    clock.advance(3600s);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(gate->isLocked());
}

// Fills the secrets with each kind of entry the reset has to remove: the device key, two
// passwords, an imported key and the PIN. It then compares the files on disk before and after.
TEST_F(GateTest, ResetWipesWhatOpensServersKeepsTheHostsAndExitsZero) {
    HostPtr web = makeHost(QStringLiteral("web"), QStringLiteral("root"), QStringLiteral("10.0.0.5"));
    HostPtr db = makeHost(QStringLiteral("db"), QStringLiteral("root"), QStringLiteral("10.0.0.6"));
    waitFor(state->upsert(web, QStringLiteral("web-password")));
    waitFor(state->upsert(db, QStringLiteral("db-password")));
    ssh_key raw = nullptr;
    // Ed25519 keys have one fixed size, so the size argument is 0.
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
    const ImportedKey key = waitFor(state->keys().add(SshKey(raw), QStringLiteral("laptop")));
    turnLockOn();
    showWindow();
    // Finding the entries here first gives their absence after the reset a meaning.
    const std::string before = readFile(dir.file(QStringLiteral("secrets.json")));
    ASSERT_NE(before.find("device_key_seed"), std::string::npos);
    ASSERT_NE(before.find("pw_" + web->id.toStdString()), std::string::npos);

    PinLockScreen* screen = gate->lockScreen();
    clickOn(screen->forgotButton());
    ASSERT_TRUE(screen->showsResetQuestion());
    screenshots(*state, *window, QStringLiteral("lock-reset-question"));
    // Cancelling has to lead back to a usable PIN field; the second round then goes through with
    // the reset.
    clickOn(screen->cancelResetButton());
    EXPECT_FALSE(screen->showsResetQuestion());
    EXPECT_EQ(QApplication::focusWidget(), screen->entry()->field());

    clickOn(screen->forgotButton());
    clickOn(screen->resetButton());
    ASSERT_TRUE(waitUntil([&] { return quitStatus.has_value(); }));
    EXPECT_EQ(*quitStatus, 0);
    settle();
    EXPECT_TRUE(gate->isLocked()) << "the lock turned off by the reset reveals nothing";

    const std::string secrets = readFile(dir.file(QStringLiteral("secrets.json")));
    // Passwords are kept under "pw_" plus the host's id and imported keys under "ikey_" plus the
    // key's id.
    for (const std::string& gone :
         std::vector<std::string>{"device_key_seed", "app_pin", "pw_" + web->id.toStdString(),
          "pw_" + db->id.toStdString(), "ikey_" + key.id.toStdString()})
        EXPECT_EQ(secrets.find(gone), std::string::npos) << gone << " in " << secrets;
    const std::string hostsFile = readFile(state->hostStore().path());
    EXPECT_NE(hostsFile.find("\"web\""), std::string::npos);
    EXPECT_NE(hostsFile.find("\"db\""), std::string::npos);
    EXPECT_EQ(readFile(state->keys().path()).find(key.id.toStdString()), std::string::npos);
    // Loaded afresh from the file, so this shows that the switch was saved and not merely changed
    // in memory.
    EXPECT_EQ(AppSettings::load(state->settings().path())->values().appLock, false);
}

TEST_F(GateTest, OtherWindowsHideWhileLockedAndComeBack) {
    turnLockOn();
    // Leaves the PIN stored but the lock off, so the window starts open and a dialog can be shown
    // before gate->lock().
    waitFor(state->settings().update([](SettingsValues& values) { values.appLock = false; }));
    showWindow();
    auto* other = new QDialog(window.get());
    other->setObjectName(QStringLiteral("someDialog"));
    other->setWindowModality(Qt::WindowModal);
    other->show();
    settle();
    waitFor(state->settings().update([](SettingsValues& values) { values.appLock = true; }));
    gate->lock();
    settle();
    EXPECT_FALSE(other->isVisible());
    auto* later = new QDialog(window.get());
    later->show();  // a question from a session while locked
    settle();
    EXPECT_FALSE(later->isVisible());
    // The dialogs may have taken the activation, and enterPin() needs the focus in the main
    // window.
    window->activateWindow();
    settle();
    enterPin(kPin);
    ASSERT_FALSE(gate->isLocked());
    EXPECT_TRUE(other->isVisible());
    EXPECT_TRUE(later->isVisible());
    // Both are children of the window, so an ASSERT that returns early leaves them to be deleted
    // with it.
    delete later;
    delete other;
}

// Starts without turnLockOn(): the PIN and the switch both have to come from the settings dialog.
TEST_F(GateTest, SettingsLockSwitchSetsThePinAndTurnsTheLockOn) {
    showWindow();
    ASSERT_FALSE(gate->isLocked());
    auto* settingsButton = window->findChild<QWidget*>(QStringLiteral("settingsButton"));
    ASSERT_NE(settingsButton, nullptr);
    clickOn(settingsButton);
    settle();
    QWidget* lockTile = nullptr;
    // More than one widget can carry this name, so the visible one is picked.
    for (QWidget* each : window->findChildren<QWidget*>(QStringLiteral("appLockTile")))
        if (each->isVisible()) lockTile = each;
    ASSERT_NE(lockTile, nullptr);
    auto* list = window->findChild<QScrollArea*>(QStringLiteral("settingsList"));
    ASSERT_NE(list, nullptr);
    // The tile may lie below the visible part of the list, where a click would miss it.
    list->ensureWidgetVisible(lockTile);
    settle();
    clickOn(lockTile);
    QDialog* dialog = waitForDialog(QStringLiteral("setPinDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("pinFirst"))->setText(QStringLiteral("97531"));
    dialog->findChild<QLineEdit*>(QStringLiteral("pinRepeat"))->setText(QStringLiteral("97531"));
    clickOn(dialog->findChild<QPushButton*>(QStringLiteral("savePinButton")));
    ASSERT_TRUE(waitUntil([&] { return state->settings().values().appLock; }));
    // Asks the app's own PinLock, not the fixture's, since the PIN was set through the app.
    EXPECT_EQ(waitFor(state->pinLock().verify(QStringLiteral("97531"))).check, PinCheck::ok);
}

}  // namespace
}  // namespace ostrel::test
