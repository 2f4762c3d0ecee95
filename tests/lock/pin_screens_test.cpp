// The set-PIN and verify dialogs, and the waiting text.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/lock/pin_lock.h"
#include "l10n/app_localizations.h"
#include "support/gui_support.h"
#include "ui/kit/segmented_button.h"
#include "ui/kit/text_field.h"
#include "ui/lock/format_wait.h"
#include "ui/lock/pin_dialogs.h"
#include "ui/lock/pin_entry.h"
#include "ui/ostrel_app.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Checks the text shown for a remaining wait, then drives the set and verify dialogs with real key
// presses and clicks. Each dialog test starts a dialog as a task, waits for its window to become
// active, types into it and only then waits for the task's answer. The fixture's lock keeps its
// records in the running app's secrets, so a test can ask the same lock afterwards whether
// anything was stored.
TEST(FormatWait, RoundsUpToWholeSecondsAndShowsMinutes) {
    // Rounding up comes before the split into minutes: 59001 ms becomes 60 s and so "1 min", and
    // 3599500 ms becomes "60 min", not "59 min 60 s". Hours are not used, and a negative time
    // counts as zero.
    const std::pair<std::chrono::milliseconds, const char*> rows[] = {
        {0ms, "0 s"},         {1ms, "1 s"},          {29200ms, "30 s"}, {59001ms, "1 min"},
        {60s, "1 min"},       {61s, "1 min 1 s"},    {125s, "2 min 5 s"}, {3600s, "60 min"},
        {3599500ms, "60 min"}, {-5s, "0 s"},
    };
    for (auto [duration, text] : rows)
        EXPECT_EQ(formatWait(duration), QString::fromUtf8(text)) << duration.count();
}

// The lock is declared after the app because it uses the app's secrets; it is destroyed first. The
// small cost keeps each hash quick.
class PinDialogsTest : public ::testing::Test {
protected:
    PinDialogsTest() {
        PinLock::Options options;
        options.params = PinParams{8, 1};
        lock = std::make_unique<PinLock>(app.state->secrets(), options);
    }
    ShownApp app;
    std::unique_ptr<PinLock> lock;
};

// The dialog once it shows and has the keyboard.
QDialog* activeDialog(const char* name) {
    QDialog* dialog = waitForDialog(QString::fromLatin1(name));
    if (!dialog) return nullptr;
    dialog->activateWindow();
    // Typed keys go to the focused widget of the active window, so a dialog that never becomes
    // active is reported as null here instead of failing later in the typing.
    if (!QTest::qWaitForWindowActive(dialog)) return nullptr;
    settle();
    return dialog;
}

QLineEdit* field(QDialog* dialog, const char* name) {
    return dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
}

TEST_F(PinDialogsTest, SetPinRefusesShortAndDifferingEntriesAndStoresAMatchingPair) {
    // Not waited for yet: the task ends only when the dialog closes, and the test has to work in
    // it first.
    Task<bool> asked = showSetPinDialog(app.window.get(), *lock);
    QDialog* dialog = activeDialog("setPinDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), field(dialog, "pinFirst"));
    auto* repeat = field(dialog, "pinRepeat");
    // Errors appear under the second field, so its surrounding TextField is the one to read.
    auto* repeatField = qobject_cast<TextField*>(repeat->parentWidget());
    ASSERT_NE(repeatField, nullptr);

    // Goes to the first field, which has the focus when the dialog opens.
    typeText(QStringLiteral("123"));
    replaceText(repeat, QStringLiteral("123"));
    pressKey(Qt::Key_Return);  // Enter in the second field saves
    // The two entries match, so only the length rule can have refused them.
    EXPECT_EQ(repeatField->errorText(), QStringLiteral("PIN must have 4–8 digits"));

    replaceText(field(dialog, "pinFirst"), QStringLiteral("1234"));
    // Both entries have a valid length this time, which leaves the difference as the only fault.
    replaceText(repeat, QStringLiteral("4321"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(repeatField->errorText(), QStringLiteral("The entries differ"));
    EXPECT_EQ(field(dialog, "pinFirst")->text(), QStringLiteral("1234")) << "both texts kept";
    EXPECT_EQ(repeat->text(), QStringLiteral("4321"));
    screenshots(*app.state, *dialog, QStringLiteral("set-pin-dialog-error"));

    // In PIN mode letters do not go in; the password choice empties both fields.
    typeText(QStringLiteral("ab9"));
    // The text was "4321": the two letters are dropped and the 9 is added at the end.
    EXPECT_EQ(repeat->text(), QStringLiteral("43219"));
    auto* choice = dialog->findChild<SegmentedButton*>(QStringLiteral("pinKindChoice"));
    clickOn(choice->segment(1));
    EXPECT_TRUE(field(dialog, "pinFirst")->text().isEmpty());
    EXPECT_TRUE(repeat->text().isEmpty());
    // The old error goes away with the texts it was about.
    EXPECT_TRUE(repeatField->errorText().isEmpty());
    replaceText(field(dialog, "pinFirst"), QStringLiteral("short"));
    replaceText(repeat, QStringLiteral("short"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(repeatField->errorText(), QStringLiteral("Password must have at least 6 characters"));
    replaceText(field(dialog, "pinFirst"), QStringLiteral("long enough"));
    replaceText(repeat, QStringLiteral("long enough"));
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(waitFor(asked));
    // Asks the lock itself, since the dialog's answer alone would not prove that the password was
    // stored.
    EXPECT_EQ(waitFor(lock->verify(QStringLiteral("long enough"))).check, PinCheck::ok);
    EXPECT_FALSE(waitFor(lock->isNumeric()));
}

TEST_F(PinDialogsTest, SetPinCancelStoresNothing) {
    Task<bool> asked = showSetPinDialog(app.window.get(), *lock);
    QDialog* dialog = activeDialog("setPinDialog");
    ASSERT_NE(dialog, nullptr);
    // A valid PIN, though in the first field only. After Cancel the lock must not know it.
    typeText(QStringLiteral("2468"));
    clickOn(findButton(*dialog, texts().cancel()));
    EXPECT_FALSE(waitFor(asked));
    EXPECT_EQ(waitFor(lock->verify(QStringLiteral("2468"))).check, PinCheck::wrong);
}

TEST_F(PinDialogsTest, VerifyDialogAnswersTrueOnlyForTheRightPin) {
    waitFor(lock->set(QStringLiteral("2468"), true));
    Task<bool> first = showVerifyPinDialog(app.window.get(), *lock);
    QDialog* dialog = activeDialog("verifyPinDialog");
    ASSERT_NE(dialog, nullptr);
    auto* entry = dialog->findChild<PinEntry*>();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->unlockButton(), nullptr) << "no Unlock button in a dialog";
    EXPECT_EQ(QApplication::focusWidget(), entry->field());
    typeText(QStringLiteral("1357"));
    pressKey(Qt::Key_Return);
    // The check runs in the background, so the error text can be read only once the entry is no
    // longer busy.
    ASSERT_TRUE(waitUntil([&] { return !entry->isBusy(); }));
    EXPECT_EQ(entry->errorText(), texts().lockWrongEntry());
    // A wrong PIN leaves the dialog open and the question unanswered.
    EXPECT_FALSE(first.isDone());
    // Typed without emptying the field, so this passes only if the wrong digits are no longer in
    // it; "13572468" would be refused.
    typeText(QStringLiteral("2468"));
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(waitFor(first));

    // Cancel answers false even though the PIN was entered correctly a moment before.
    Task<bool> second = showVerifyPinDialog(app.window.get(), *lock);
    dialog = activeDialog("verifyPinDialog");
    ASSERT_NE(dialog, nullptr);
    clickOn(findButton(*dialog, texts().cancel()));
    EXPECT_FALSE(waitFor(second));
}

}  // namespace
}  // namespace ostrel::test
