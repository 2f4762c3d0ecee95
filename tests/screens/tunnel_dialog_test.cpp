/*
 * Checks the rules for tunnel fields in a table, then works the tunnel dialog as a user would.
 * Each dialog test starts editTunnel(), finds the dialog by its object name while the task is
 * still pending, and types and clicks in its fields. Only after Save or Cancel does it wait for
 * the task, whose result is the edited forward or nothing. Visible texts are compared in English,
 * so a changed wording has to be changed here too.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "l10n/app_localizations.h"
#include "support/gui_support.h"
#include "ui/kit/segmented_button.h"
#include "ui/kit/switch.h"
#include "ui/ostrel_app.h"
#include "ui/tunnels/tunnel_dialog.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The pointers are borrowed from the dialog's widget tree and hold only as long as the dialog
// exists, so each test fetches them anew for its own dialog.
struct Fields {
    SegmentedButton* kind;
    QLineEdit* listen;
    QLineEdit* host;
    QLineEdit* port;
    SwitchTile* autoStart;
    SwitchTile* all;
    QLabel* warning;
};

// The object names must match those set in the dialog, since findChild() gives nullptr for a name
// it does not find. The order must follow the members of Fields, as the braces fill them by
// position.
Fields fieldsOf(QDialog* dialog) {
    return {dialog->findChild<SegmentedButton*>(QStringLiteral("kind")),
            dialog->findChild<QLineEdit*>(QStringLiteral("listenPort")),
            dialog->findChild<QLineEdit*>(QStringLiteral("targetHost")),
            dialog->findChild<QLineEdit*>(QStringLiteral("targetPort")),
            dialog->findChild<SwitchTile*>(QStringLiteral("startWithSession")),
            dialog->findChild<SwitchTile*>(QStringLiteral("listenAll")),
            dialog->findChild<QLabel*>(QStringLiteral("listenAllWarning"))};
}

// Use this for a field that already holds text, such as the host with its "localhost";
// QTest::keyClicks only types into what is there.
void typeInto(QLineEdit* edit, const QString& text) {
    replaceText(edit, text);
}

}  // namespace

// The rows sit on the edges of both ranges: 1023 and 65536 are refused as listening ports while
// 1024 and 65535 are not, and a target port may go down to 1. One row breaks all three fields at
// once, to show that each gets its own message and the check does not stop at the first.
TEST(TunnelChecks, TableOfFields) {
    const AppLocalizations& l10n = englishTexts();
    const struct {
        ForwardKind kind;
        const char* listen;
        const char* host;
        const char* port;
        const char* listenError;
        const char* hostError;
        const char* portError;
    } cases[] = {
        {ForwardKind::local, "8080", "db", "5432", "", "", ""},
        {ForwardKind::local, "80", "db", "5432", "Port 1024–65535", "", ""},
        {ForwardKind::local, "1024", "db", "1", "", "", ""},
        {ForwardKind::local, "1023", "db", "65535", "Port 1024–65535", "", ""},
        {ForwardKind::local, "65535", "db", "65536", "", "", "Port 1–65535"},
        {ForwardKind::local, "65536", " ", "0", "Port 1024–65535", "Enter an address",
         "Port 1–65535"},
        {ForwardKind::local, "", "db", "", "Port 1024–65535", "", "Port 1–65535"},
        {ForwardKind::local, " 8080 ", " db ", " 22 ", "", "", ""},
        {ForwardKind::local, "80a", "db", "-22", "Port 1024–65535", "", "Port 1–65535"},
        {ForwardKind::remote, "80", "localhost", "3000", "Port 1024–65535", "", ""},
        {ForwardKind::remote, "9000", "", "3000", "", "Enter an address", ""},
        {ForwardKind::dynamic, "1080", "", "", "", "", ""},
        {ForwardKind::dynamic, "80", "", "", "Port 1024–65535", "", ""},
    };
    for (const auto& c : cases) {
        const TunnelFieldErrors errors = checkTunnelFields(
            l10n, c.kind, QString::fromUtf8(c.listen), QString::fromUtf8(c.host),
            QString::fromUtf8(c.port));
        // Names the row in a failure message, for example "80/db/5432", because all rows share the
        // same three checks. The kind is not part of it.
        const std::string where = std::string(c.listen) + "/" + c.host + "/" + c.port;
        // The range messages contain an en dash, which is more than one byte in UTF-8, so the
        // expected text has to be decoded before it is compared.
        EXPECT_EQ(errors.listenPort, QString::fromUtf8(c.listenError)) << where;
        EXPECT_EQ(errors.targetHost, QString::fromUtf8(c.hostError)) << where;
        EXPECT_EQ(errors.targetPort, QString::fromUtf8(c.portError)) << where;
    }
}

// Follows a new tunnel from its defaults through one refused Save to an accepted one, so it also
// shows that a refusal leaves the dialog usable.
TEST(TunnelDialog, AddsALocalForwardAfterRefusingPort80) {
    QWidget window;
    window.resize(900, 700);
    window.show();
    // The task is kept and not waited for yet: it finishes only when the dialog is closed, and the
    // test itself has to do that.
    Task<std::optional<PortForward>> edited = editTunnel(&window, std::nullopt);
    QDialog* dialog = waitForDialog(QStringLiteral("tunnelDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add tunnel"));
    Fields f = fieldsOf(dialog);
    // Focus can arrive a little after the dialog is shown, so it is polled for instead of being
    // read once.
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == f.listen; }));
    EXPECT_EQ(f.kind->current(), static_cast<int>(ForwardKind::local));
    EXPECT_EQ(f.host->text(), QStringLiteral("localhost"));
    EXPECT_TRUE(f.port->text().isEmpty());
    EXPECT_TRUE(f.autoStart->control()->isChecked());
    EXPECT_FALSE(f.all->control()->isChecked());
    EXPECT_FALSE(f.warning->isVisible());
    const QStringList shown = visibleTexts(*dialog);
    EXPECT_TRUE(shown.contains(QStringLiteral("Port on this device")));
    EXPECT_TRUE(shown.contains(QStringLiteral(
        "A port on this device leads to a host and port as seen from the server.")));

    // 80 is a number but lies below 1024, while the target port is fine, so the listening port
    // alone is the reason for the refusal.
    QTest::keyClicks(f.listen, QStringLiteral("80"));
    QTest::keyClicks(f.port, QStringLiteral("5432"));
    clickOn(findButton(*dialog, QStringLiteral("Save")));
    settle();
    ASSERT_TRUE(dialog->isVisible());  // refused
    EXPECT_TRUE(visibleTexts(*dialog).contains(QStringLiteral("Port 1024–65535")));
    // From now on the field is checked as it is edited.
    typeInto(f.listen, QStringLiteral("15432"));
    EXPECT_FALSE(visibleTexts(*dialog).contains(QStringLiteral("Port 1024–65535")));
    // The spaces are typed on purpose: the saved host is expected to be "db.internal" without
    // them.
    typeInto(f.host, QStringLiteral("  db.internal "));
    clickOn(findButton(*dialog, QStringLiteral("Save")));
    const std::optional<PortForward> forward = waitFor(edited);
    ASSERT_TRUE(forward);
    // Members not set here keep their defaults. The whole forward is compared, not just the fields
    // that were typed.
    PortForward expected;
    expected.kind = ForwardKind::local;
    expected.l = 15432;
    expected.h = QStringLiteral("db.internal");
    expected.r = 5432;
    expected.autoStart = true;
    EXPECT_EQ(*forward, expected);
}

// Switches from local to SOCKS, on to remote and back to SOCKS. The middle step shows that hiding
// the target fields does not clear them, the last that their contents stay out of the saved
// forward.
TEST(TunnelDialog, SocksHidesTheTargetAndKeepsWhatWasTyped) {
    QWidget window;
    window.show();
    Task<std::optional<PortForward>> edited = editTunnel(&window, std::nullopt);
    QDialog* dialog = waitForDialog(QStringLiteral("tunnelDialog"));
    ASSERT_NE(dialog, nullptr);
    Fields f = fieldsOf(dialog);
    typeInto(f.host, QStringLiteral("web"));
    // The target port starts out empty, so plain typing is enough, unlike for the host above.
    QTest::keyClicks(f.port, QStringLiteral("8080"));
    clickOn(f.kind->segment(static_cast<int>(ForwardKind::dynamic)));
    settle();
    EXPECT_FALSE(f.host->isVisible());
    EXPECT_FALSE(f.port->isVisible());
    EXPECT_TRUE(visibleTexts(*dialog).contains(QStringLiteral(
        "A SOCKS5 proxy on this device (no password). Apps choose the target; traffic leaves "
        "from the server.")));
    clickOn(f.kind->segment(static_cast<int>(ForwardKind::remote)));
    settle();
    EXPECT_EQ(f.host->text(), QStringLiteral("web"));
    EXPECT_EQ(f.port->text(), QStringLiteral("8080"));
    EXPECT_TRUE(visibleTexts(*dialog).contains(QStringLiteral("Port on the server")));

    // Back to SOCKS with "web" and 8080 still in the hidden fields; the saved target port must
    // nevertheless be 0.
    clickOn(f.kind->segment(static_cast<int>(ForwardKind::dynamic)));
    QTest::keyClicks(f.listen, QStringLiteral("1080"));
    clickOn(f.autoStart);  // "Start with the session" off
    clickOn(findButton(*dialog, QStringLiteral("Save")));
    const std::optional<PortForward> forward = waitFor(edited);
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->kind, ForwardKind::dynamic);
    EXPECT_EQ(forward->l, 1080);
    EXPECT_EQ(forward->h, QString());  // the typed target is not kept for SOCKS
    EXPECT_EQ(forward->r, 0);
    EXPECT_FALSE(forward->autoStart);
}

// Takes the switch for all interfaces through a cancelled question, a confirmed one, turning off,
// and a second confirmation. It needs a full ShownApp because screenshots() changes the theme
// through the application state.
TEST(TunnelDialog, AllInterfacesAsksFirstAndWarnsWhileOn) {
    ShownApp app({900, 700});
    OstrelApp& window = *app.window;
    std::unique_ptr<AppState>& state = app.state;
    // A forward without a target, so that the test also sees how the dialog fills in missing
    // values when editing.
    PortForward given;
    given.kind = ForwardKind::remote;
    given.l = 9000;
    given.h = QString();
    given.r = 0;
    given.autoStart = false;
    Task<std::optional<PortForward>> edited = editTunnel(&window, given);
    QDialog* dialog = waitForDialog(QStringLiteral("tunnelDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit tunnel"));
    Fields f = fieldsOf(dialog);
    EXPECT_EQ(f.kind->current(), static_cast<int>(ForwardKind::remote));
    EXPECT_EQ(f.listen->text(), QStringLiteral("9000"));
    EXPECT_EQ(f.host->text(), QStringLiteral("localhost"));  // none given
    EXPECT_TRUE(f.port->text().isEmpty());                  // 0 shows as empty
    EXPECT_FALSE(f.autoStart->control()->isChecked());

    // Cancelled: stays off.
    clickOn(f.all);
    QDialog* question = waitForDialog(QStringLiteral("listenAllConfirm"));
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(visibleTexts(*question).contains(
        QStringLiteral("Anyone who can reach this port over the network can then use the tunnel. "
                       "Leave it off unless you need it.")));
    clickOn(findButton(*question, QStringLiteral("Cancel")));
    // Nothing is expected to change after Cancel, so there is no condition to poll for; pending
    // events are run and the switch is then read.
    settle();
    EXPECT_FALSE(f.all->control()->isChecked());
    EXPECT_FALSE(f.warning->isVisible());

    // OK: on, with the warning under it.
    clickOn(f.all);
    // The question is looked up again because each click on the switch that turns it on opens one;
    // the pointer from the cancelled round must not be reused.
    question = waitForDialog(QStringLiteral("listenAllConfirm"));
    ASSERT_NE(question, nullptr);
    screenshots(*state, *question, QStringLiteral("tunnel-all-interfaces-question"));
    clickOn(findButton(*question, QStringLiteral("OK")));
    // The switch goes on only once the answer has been handled, which may be after the click
    // returns, so its state is waited for. The warning is checked after that.
    ASSERT_TRUE(waitUntil([&] { return f.all->control()->isChecked(); }));
    EXPECT_TRUE(f.warning->isVisible());
    // The given target port was 0 and shows as empty, so Save would be refused without a port
    // here.
    typeInto(f.port, QStringLiteral("3000"));
    screenshots(*state, *dialog, QStringLiteral("tunnel-dialog-warning"));

    // Turning it off asks nothing.
    clickOn(f.all);
    settle();
    EXPECT_FALSE(f.all->control()->isChecked());
    EXPECT_FALSE(f.warning->isVisible());
    // Turned on once more so that the saved forward carries the setting; the round before ended
    // with it off.
    clickOn(f.all);
    clickOn(findButton(*waitForDialog(QStringLiteral("listenAllConfirm")), QStringLiteral("OK")));
    ASSERT_TRUE(waitUntil([&] { return f.all->control()->isChecked(); }));

    clickOn(findButton(*dialog, QStringLiteral("Save")));
    const std::optional<PortForward> forward = waitFor(edited);
    ASSERT_TRUE(forward);
    EXPECT_TRUE(forward->all);
    EXPECT_EQ(forward->toString(), QStringLiteral("-R 0.0.0.0:9000:localhost:3000"));
}

TEST(TunnelDialog, CancelGivesNothing) {
    QWidget window;
    window.show();
    Task<std::optional<PortForward>> edited = editTunnel(&window, std::nullopt);
    QDialog* dialog = waitForDialog(QStringLiteral("tunnelDialog"));
    ASSERT_NE(dialog, nullptr);
    // 8080 is an acceptable listening port, so the empty result comes from Cancel and not from a
    // refused value.
    QTest::keyClicks(fieldsOf(dialog).listen, QStringLiteral("8080"));
    clickOn(findButton(*dialog, QStringLiteral("Cancel")));
    EXPECT_EQ(waitFor(edited), std::nullopt);
}

// Visits the kinds in turn and compares each with the dialog as it opened. A kind that needs more
// room than the first would show up as a scroll bar, a cut-off row or a changed height.
TEST(TunnelDialog, OpensWithEveryFieldInViewAndKeepsItsHeightAcrossKinds) {
    ShownApp app({900, 700});
    OstrelApp& window = *app.window;
    std::unique_ptr<AppState>& state = app.state;
    settle();
    Task<std::optional<PortForward>> edited = editTunnel(&window, std::nullopt);
    QDialog* dialog = waitForDialog(QStringLiteral("tunnelDialog"));
    ASSERT_NE(dialog, nullptr);
    // The layout has to come to rest before the height is taken as the reference below.
    settle();
    Fields f = fieldsOf(dialog);
    QScrollArea* scroll = nullptr;  // the one the fields scroll in
    // Climbs from a switch row to the nearest enclosing scroll area, so the test needs no object
    // name for it. It ends with nullptr if there is none.
    for (QWidget* w = f.all; w && !scroll; w = w->parentWidget())
        scroll = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(scroll, nullptr);
    // Wholly in view: no part of the switch row is cut off by the scrolled area.
    auto wholeInView = [&](QWidget* widget) {
        // The row is mapped into the viewport, so the current scroll position is taken into
        // account. In a viewport 300 high, a row at y 280 with height 40 would reach 320 and not
        // count as in view.
        const QRect inScroll(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        return scroll->viewport()->rect().contains(inScroll);
    };
    const int height = dialog->height();
    // The first entry has no kind and checks the dialog untouched. Local comes again at the end to
    // catch a height that changes only after the other kinds have been shown.
    const struct {
        const char* name;
        std::optional<ForwardKind> kind;
    } kinds[] = {{"as opened", std::nullopt},
                 {"local", ForwardKind::local},
                 {"socks", ForwardKind::dynamic},
                 {"remote", ForwardKind::remote},
                 {"local again", ForwardKind::local}};
    for (const auto& k : kinds) {
        if (k.kind) QTest::mouseClick(f.kind->segment(static_cast<int>(*k.kind)), Qt::LeftButton);
        settle();
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << k.name;
        EXPECT_TRUE(wholeInView(f.all)) << k.name;
        EXPECT_TRUE(wholeInView(f.autoStart)) << k.name;
        EXPECT_EQ(dialog->height(), height) << k.name;
        if (!k.kind) screenshots(*state, *dialog, QStringLiteral("tunnel-dialog-new"));
        // An empty optional never equals a value, so the "as opened" round does not take this
        // picture.
        if (k.kind == ForwardKind::dynamic)
            screenshots(*state, *dialog, QStringLiteral("tunnel-dialog-socks"));
    }
    // Closing the dialog and waiting for the task ends the edit before the window it was opened on
    // goes out of scope.
    clickOn(findButton(*dialog, QStringLiteral("Cancel")));
    EXPECT_EQ(waitFor(edited), std::nullopt);
}
