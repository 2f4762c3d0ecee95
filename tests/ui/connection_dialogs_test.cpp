/*
 * Puts the questions asked on the way to a connection in front of a simulated user: whether to
 * trust a server key, and what a host's password is. Each question is a task that opens a dialog
 * under a window; the test finds the dialog by object name, clicks or types, and then awaits the
 * task for the answer. That order is needed, because awaiting first would leave nobody to answer.
 * The last test puts a timer in the user's place, since a single call there asks several questions
 * in a row.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/app_state.h"
#include "support/gui_support.h"
#include "ui/dialogs/connection_dialogs.h"
#include "ui/theme/app_theme.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Lets pending events run first, so that a dialog just asked for is there to be found. Several
// tests open dialogs of the same name in one window, so each is answered and awaited before the
// next is opened. Gives null when there is none.
QDialog* openDialog(QWidget& window, const char* name) {
    settle();
    return window.findChild<QDialog*>(QString::fromUtf8(name));
}

// Matches the whole button text exactly and gives null when no button has it.
QPushButton* button(QDialog* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// One entry per label, so a contains() on the list compares a full label text and not a part of
// it.
QStringList labels(QDialog* dialog) {
    QStringList result;
    for (QLabel* label : dialog->findChildren<QLabel*>()) result << label->text();
    return result;
}

HostPtr host(const char* name, const char* user) {
    auto h = std::make_shared<Host>(QStringList{QStringLiteral("10.0.0.1")},
                                    QString::fromUtf8(name), QString::fromUtf8(user));
    // The hosts here sign in by password, which is what the password questions are about.
    h->auth = AuthMethod::password;
    return h;
}

}  // namespace

// Asks three times in one window: Trust gives true, while Cancel and Escape both give false.
TEST(TrustDialog, TextsAndAnswers) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    Task<bool> asked = askTrust(&window, QStringLiteral("ssh-ed25519"),
                                QStringLiteral("SHA256:abc"), QStringLiteral("web"));
    QDialog* dialog = openDialog(window, "trustDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New server"));
    EXPECT_TRUE(labels(dialog).contains(
        QStringLiteral("First connection to web.\n\nServer key "
                       "(ssh-ed25519):\nSHA256:abc\n\nCompare with the output of "
                       "“ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub” on the server.")));
    saveScreenshot(*dialog, QStringLiteral("dialog-trust"));
    ASSERT_NE(button(dialog, QStringLiteral("Cancel")), nullptr);
    clickOn(button(dialog, QStringLiteral("Trust")));
    EXPECT_TRUE(waitFor(asked));

    Task<bool> cancelled = askTrust(&window, QStringLiteral("ssh-rsa"), QStringLiteral("SHA256:x"),
                                    QStringLiteral("db"));
    clickOn(button(openDialog(window, "trustDialog"), QStringLiteral("Cancel")));
    EXPECT_FALSE(waitFor(cancelled));

    Task<bool> escaped = askTrust(&window, QStringLiteral("ssh-rsa"), QStringLiteral("SHA256:x"),
                                  QStringLiteral("db"));
    ASSERT_NE(openDialog(window, "trustDialog"), nullptr);
    pressKey(Qt::Key_Escape);
    EXPECT_FALSE(waitFor(escaped));
}

// A question that can no longer be answered must end as a refusal and not leave its caller
// waiting. The window is on the heap so that the test can delete it under the open dialog; the
// second half passes no window at all.
TEST(TrustDialog, NoScreenNoQuestion) {
    auto* window = new QWidget;
    window->show();
    Task<bool> asked = askTrust(window, QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:a"),
                                QStringLiteral("x"));
    ASSERT_NE(openDialog(*window, "trustDialog"), nullptr);
    delete window;  // the screen goes away while the question is open
    EXPECT_FALSE(waitFor(asked));
    EXPECT_FALSE(
        waitFor(askTrust(nullptr, QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("l"))));
}

TEST(TrustDialog, CallbackFallsBackToTheHostName) {
    QWidget window;
    window.show();
    TrustCallback callback = trustCallbackFor(&window, QStringLiteral("my host"));
    Task<std::optional<bool>> answer =
        callback(QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:a"), QString(),
                 QStringLiteral("10.0.0.1:22"));
    QDialog* dialog = openDialog(window, "trustDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(labels(dialog).join(u'|').contains(QStringLiteral("First connection to my host.")));
    clickOn(button(dialog, QStringLiteral("Trust")));
    EXPECT_EQ(waitFor(answer), true);
}

TEST(PasswordDialog, EnterConfirmsAndEmptyCountsAsCancelled) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    HostPtr web = host("web", "deploy");
    // The last argument tells whether the server has turned a password down. With false the dialog
    // simply asks; with true, further down, title and text speak of the rejection.
    Task<std::optional<QString>> asked = askPassword(&window, web, false);
    QDialog* dialog = openDialog(window, "passwordDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Password"));
    EXPECT_TRUE(labels(dialog).contains(
        QStringLiteral("Password for deploy on web. It is saved on this device.")));
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    // The spaces at both ends are the point: they may belong to the password and must survive.
    replaceText(field, QStringLiteral(" s3cret "));
    saveScreenshot(*dialog, QStringLiteral("dialog-password"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(waitFor(asked), QStringLiteral(" s3cret "));  // as entered, not trimmed

    Task<std::optional<QString>> empty = askPassword(&window, web, true);
    dialog = openDialog(window, "passwordDialog");
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Password rejected"));
    EXPECT_TRUE(
        labels(dialog).contains(QStringLiteral("The server rejected the password for deploy. Enter "
                                               "it again — it replaces the saved one.")));
    // Confirmed with the field left empty. The caller gets no value, the same as for a cancelled
    // question, and not an empty password.
    clickOn(button(dialog, QStringLiteral("Connect")));
    EXPECT_EQ(waitFor(empty), std::nullopt);
}

// The target is reached through near, and near through far. The questions must follow the way the
// connection is built up, so far comes first and the target last.
TEST(PasswordDialog, MissingPasswordsFarthestJumpHostFirstThenNeverAgain) {
    TempDir dir;
    auto state = loadState(dir);
    HostPtr target = host("target", "a");
    HostPtr near = host("near", "b");
    HostPtr far = host("far", "c");
    // The chain is linked by id, and all three hosts are saved so that the ids can be looked up in
    // the state.
    target->jumpHostId = near->id;
    near->jumpHostId = far->id;
    waitFor(state->addAll({target, near, far}));

    QWidget window;
    window.show();
    QStringList askedFor;
    bool answering = true;
    // Answer each question as it appears, noting whom it was for.
    QTimer answerer;
    // Runs on every tick while the test waits for askMissingPasswords, so most ticks may find
    // nothing to do and return early.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (!answering) return;
        QDialog* dialog = window.findChild<QDialog*>(QStringLiteral("passwordDialog"));
        // A dialog that was answered may still exist, hidden, at the next tick; without this check
        // it would be answered and noted twice.
        if (!dialog || !dialog->isVisible()) return;
        // Takes the host's name out of the question. "Password for c on far. It is saved…" split
        // at spaces, counted from 0, has "far." as part 4, and chopping one character leaves
        // "far". This needs user and host names without spaces.
        for (const QString& text : labels(dialog))
            if (text.startsWith(QStringLiteral("Password for ")))
                askedFor << text.section(u' ', 4, 4).chopped(1);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
        // Each host gets a password of its own, such as "pw-far", so a mix-up between hosts would
        // show in the stored secrets.
        field->setText(QStringLiteral("pw-") + askedFor.last());
        QTest::keyClick(field, Qt::Key_Return);
    });
    answerer.start(10);
    waitFor(askMissingPasswords(&window, *state, target));
    EXPECT_EQ(askedFor, (QStringList{"far", "near", "target"}));
    // Secrets are kept under "pw_" and the host's id. The middle host is the telling one, having a
    // neighbour on both sides.
    EXPECT_EQ(waitFor(state->secrets().read(QStringLiteral("pw_") + near->id)),
              QStringLiteral("pw-near"));

    // The answers are stored by now, so the second round must not ask. The timer still runs: a
    // dialog that did appear would be noted and answered, and the check would fail without the
    // test hanging.
    askedFor.clear();
    waitFor(askMissingPasswords(&window, *state, target));
    EXPECT_TRUE(askedFor.isEmpty());
    answering = false;
}
