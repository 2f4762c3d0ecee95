// The "New session" dialog and the share and hand-over dialogs on their own: what they
// accept, what they answer, and their pictures.

#include <QCheckBox>
#include <QTest>

#include "l10n/app_localizations.h"
#include "support/gui_support.h"
#include "ui/hosts/hosts_screen.h"
#include "ui/kit/switch.h"
#include "ui/kit/text_field.h"
#include "ui/ostrel_app.h"
#include "ui/sessions/session_dialogs.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The dialog's window has the keyboard (activation comes after showing).
bool waitForKeys(QDialog* dialog) {
    // No widget has the focus while the application is inactive, so that is ruled out before its
    // window is asked for.
    return waitUntil([dialog] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == dialog; });
}

// Gives each test a shown app and one saved host in agent mode. `app` is a member with an
// initializer, so it exists before the constructor body adds the host to its state.
class SessionDialogsTest : public ::testing::Test {
protected:
    SessionDialogsTest() {
        host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")}, QStringLiteral("web"),
                                      QStringLiteral("me"));
        host->mode = SessionMode::agent;
        waitFor(app.state->addAll({host}));
    }
    QWidget* context() { return app.window->findChild<HostsScreen*>(); }
    // The object name sits on the inner line edit, while the error text belongs to the TextField
    // around it, hence the step to the parent. The name must exist in the dialog, as the result of
    // the lookup is used unchecked.
    static TextField* field(QDialog* dialog, const char* name) {
        return qobject_cast<TextField*>(dialog->findChild<QLineEdit*>(QString::fromUtf8(name))->parentWidget());
    }

    ShownApp app{QSize(900, 700)};
    HostPtr host;
};

}  // namespace

TEST_F(SessionDialogsTest, NewSessionChecksItsFieldsAndAnswersTheRequest) {
    // The answer is collected later with waitFor; until then the test works the open dialog.
    auto asking = askNewSession(context(), host, *app.state);
    QDialog* dialog = waitForDialog(QStringLiteral("newSessionDialog"));
    ASSERT_TRUE(dialog);
    auto* start = dialog->findChild<QPushButton*>(QStringLiteral("startButton"));
    auto* createDir = dialog->findChild<QCheckBox*>(QStringLiteral("createDir"));
    auto* saveTemplate = dialog->findChild<QCheckBox*>(QStringLiteral("saveTemplate"));
    auto* viewOnly = dialog->findChild<SwitchTile*>(QStringLiteral("viewOnly"));
    ASSERT_TRUE(waitForKeys(dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog->findChild<QLineEdit*>(QStringLiteral("sessionName")));
    // An untouched form can be sent as it is: no name is an accepted answer, and the options that
    // depend on a name or a user stay hidden.
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(createDir->isVisibleTo(dialog));
    EXPECT_FALSE(viewOnly->isVisibleTo(dialog));

    // Refused names are one with a leading dash, "..", and one made of digits alone. A user may
    // not begin with a digit, but may end in $.
    const struct {
        const char* name;
        const char* share;
        bool nameError, shareError;
    } cases[] = {
        {"", "", false, false},        {"web", "", false, false},     {"-web", "", true, false},
        {"..", "", true, false},       {"0123456789", "", true, false}, {"web", "1bob", false, true},
        {"web", "machine$", false, false},
    };
    // Both fields are set in each round, so nothing is left over from the case before.
    for (const auto& c : cases) {
        field(dialog, "sessionName")->setText(QString::fromUtf8(c.name));
        field(dialog, "shareWith")->setText(QString::fromUtf8(c.share));
        EXPECT_EQ(field(dialog, "sessionName")->errorText(), c.nameError ? texts().sessionNameError() : QString()) << c.name;
        EXPECT_EQ(field(dialog, "shareWith")->errorText(), c.shareError ? texts().userNameError() : QString()) << c.share;
        EXPECT_EQ(start->isEnabled(), !c.nameError && !c.shareError) << c.name << " " << c.share;
        // The folder and template options need a name that is present and valid: "web" shows them,
        // "" and "-web" do not. The view-only switch needs just some text in the user field, so it
        // shows even for the refused "1bob".
        const bool named = *c.name && !c.nameError;
        EXPECT_EQ(createDir->isVisibleTo(dialog), named);
        EXPECT_EQ(saveTemplate->isVisibleTo(dialog), named);
        EXPECT_EQ(viewOnly->isVisibleTo(dialog), *c.share != 0);
    }
    // The spaces around the name are dropped before the folder is derived from it: " api " gives
    // ~/api. The box for creating the folder is ticked without the test touching it.
    field(dialog, "sessionName")->setText(QStringLiteral(" api "));
    EXPECT_EQ(createDir->text(), QStringLiteral("Create ~/api and start there"));
    EXPECT_TRUE(createDir->isChecked());
    field(dialog, "sessionCommand")->setText(QStringLiteral(" npm start "));
    field(dialog, "shareWith")->setText(QStringLiteral("bob"));
    // The switch is on show by now because a user has been entered above.
    viewOnly->control()->setChecked(true);
    saveTemplate->setChecked(true);
    clickOn(start);
    const std::optional<NewSession> request = waitFor(asking);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->name, QStringLiteral("api"));
    EXPECT_EQ(request->dir, QStringLiteral("~/api"));
    EXPECT_TRUE(request->mkdir);
    EXPECT_EQ(request->cmd, QStringLiteral("npm start"));
    EXPECT_EQ(request->shareWith, QStringLiteral("bob"));
    EXPECT_TRUE(request->shareViewOnly);
    // Ticking the template box stored the trimmed name, folder and command on the host itself,
    // next to the answer.
    ASSERT_EQ(host->templates.size(), 1u);
    EXPECT_EQ(host->templates[0], (SessionTemplate{QStringLiteral("api"), QStringLiteral("~/api"), QStringLiteral("npm start")}));
}

TEST_F(SessionDialogsTest, AnEmptyNewSessionLetsTheAgentChooseAndCancelAnswersNothing) {
    auto asking = askNewSession(context(), host, *app.state);
    QDialog* dialog = waitForDialog(QStringLiteral("newSessionDialog"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitForKeys(dialog));
    // Return takes the place of a click on the start button, which is why the dialog must have the
    // keyboard first.
    pressKey(Qt::Key_Return);
    const std::optional<NewSession> request = waitFor(asking);
    ASSERT_TRUE(request);
    // What was left blank comes back as unset rather than as empty text, and no folder is to be
    // made.
    EXPECT_FALSE(request->name || request->dir || request->mkdir || request->shareWith);
    EXPECT_TRUE(host->templates.empty());

    auto cancelled = askNewSession(context(), host, *app.state);
    dialog = waitForDialog(QStringLiteral("newSessionDialog"));
    clickOn(findButton(*dialog, texts().cancel()));
    // Cancelling gives an empty optional, which is how a caller tells it from a request whose
    // fields are all unset.
    EXPECT_FALSE(waitFor(cancelled));
}

TEST_F(SessionDialogsTest, Pictures) {
    auto asking = askNewSession(context(), host, *app.state);
    QDialog* dialog = waitForDialog(QStringLiteral("newSessionDialog"));
    ASSERT_TRUE(dialog);
    // The callback fills in a wrong name and a wrong user, so the picture shows both errors. The
    // command typed here stays in place for the next set, which corrects just the other two
    // fields.
    screenshots(*app.state, *dialog, QStringLiteral("sessions-new-session-errors"), [&] {
        field(dialog, "sessionName")->setText(QStringLiteral("-web"));
        field(dialog, "sessionCommand")->setText(QStringLiteral("htop"));
        field(dialog, "shareWith")->setText(QStringLiteral("1bob"));
        settle();
    });
    screenshots(*app.state, *dialog, QStringLiteral("sessions-new-session"), [&] {
        field(dialog, "sessionName")->setText(QStringLiteral("web"));
        field(dialog, "shareWith")->setText(QStringLiteral("bob"));
        settle();
    });
    // The request is still waiting for its answer; rejecting the dialog ends it, and waiting for
    // it finishes that flow before the next dialogs open.
    dialog->reject();
    waitFor(asking);

    // Sharing and handing over go through the same call and the same field name; the flag decides
    // which dialog appears.
    for (bool handover : {false, true}) {
        auto share = askShareUser(context(), handover);
        QDialog* shareDialog = waitForDialog(handover ? QStringLiteral("handOverDialog") : QStringLiteral("shareDialog"));
        ASSERT_TRUE(shareDialog);
        shareDialog->findChild<QLineEdit*>(QStringLiteral("serverUser"))->setText(QStringLiteral("bob"));
        // The Return key further down goes to whatever has the focus, so the dialog must have it
        // first.
        ASSERT_TRUE(waitForKeys(shareDialog));
        screenshots(*app.state, *shareDialog, handover ? QStringLiteral("sessions-hand-over") : QStringLiteral("sessions-share"));
        pressKey(Qt::Key_Return);
        const auto answer = waitFor(share);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->user, QStringLiteral("bob"));
    }
}
