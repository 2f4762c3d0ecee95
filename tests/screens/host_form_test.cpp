/*
 * Drives the server form as a user does, typing into fields found by object name and clicking its
 * buttons, then checks the host record, the stored secrets and the hosts file on disk. The fixture
 * holds a shown app window with its state; open() pushes a form on the navigator and the other
 * form helpers act on the screen on top, so a form must be open before they are used. Tests keep
 * the HostPtr they put into the state and read saved values back through it. Many effects arrive
 * through the event loop, so settle(), waitFor() or waitUntil() stands between an action and its
 * check.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <libssh/libssh.h>

#include "l10n/app_localizations.h"
#include "support/gui_support.h"
#include "ui/help/agent_help_screen.h"
#include "ui/hosts/host_form_screen.h"
#include "ui/kit/navigator.h"
#include "ui/kit/buttons.h"
#include "ui/kit/expansion_tile.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/segmented_button.h"
#include "ui/kit/switch.h"
#include "ui/ostrel_app.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

class HostForm : public ::testing::Test {
protected:
    // A null host opens the form for a new server. The result is a QPointer because the form is
    // deleted once it closes: it then turns null, which tests use to see that a save or discard
    // went through.
    QPointer<HostFormScreen> open(HostPtr host = nullptr) {
        auto* form = new HostFormScreen(*state, std::move(host));
        window->navigator()->push(form);
        settle();
        return form;
    }

    // Searches only the top screen and gives null if it has no line edit of that name, for
    // instance when another screen covers the form.
    QLineEdit* field(const char* name) {
        return top()->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    QWidget* top() { return window->navigator()->top(); }
    void type(const char* name, const QString& text) {
        replaceText(field(name), text);
    }
    // Doesn't promise that the form has closed: a refused save leaves it on top with its errors,
    // and after a good one tests wait for their QPointer to turn null.
    void clickSave() {
        clickOn(findButton(*top(), QStringLiteral("Save")));
        settle();
    }
    QStringList shown() { return visibleTexts(*top()); }
    // Makes a fresh key, so no key file is needed. The size argument is 0 because Ed25519 keys
    // have one fixed length.
    ImportedKey addKey(const QString& name) {
        ssh_key raw = nullptr;
        EXPECT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
        return waitFor(state->keys().add(SshKey(raw), name));
    }
    // Reads the secret store directly, under "pw_" plus the host's id, so a test sees what was
    // stored and not what the form shows.
    std::optional<QString> savedPassword(const HostPtr& host) {
        return waitFor(state->secrets().read(QStringLiteral("pw_") + host->id));
    }

    // The two references below bind to members of app, so app must be declared before them.
    ShownApp app{QSize(900, 760)};
    std::unique_ptr<AppState>& state = app.state;
    std::unique_ptr<OstrelApp>& window = app.window;
};

}  // namespace

TEST(HostFormAddresses, SplitTrimmedAndEmptiesDropped) {
    // In the second row the text splits into " a.example ", "  b.example " and a blank rest;
    // trimming cleans the first two and leaves the third empty, so it is dropped.
    const struct {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"10.0.0.1", {"10.0.0.1"}},
        {" a.example ,  b.example , ", {"a.example", "b.example"}},
        {"a,,b", {"a", "b"}},
        {" , ,, ", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitAddresses(QString::fromUtf8(c.text)), c.expected);
}

TEST_F(HostForm, NewHostWithTwoAddressesBlanksAndATrailingComma) {
    QPointer<HostFormScreen> form = open();
    EXPECT_TRUE(shown().contains(QStringLiteral("New server")));
    // The port is filled in beforehand and the test never types one, so the 22 checked after
    // saving is this default.
    EXPECT_EQ(field("port")->text(), QStringLiteral("22"));
    EXPECT_TRUE(shown().contains(QStringLiteral("Stored in this device's secure storage")));
    type("addresses", QStringLiteral("  10.0.0.7 , backup.example  ,"));
    type("user", QStringLiteral(" deploy "));
    type("password", QStringLiteral("s3cret"));
    clickSave();
    ASSERT_EQ(state->hosts().size(), 1u);
    const HostPtr host = state->hosts().front();
    EXPECT_EQ(host->addresses, (QStringList{"10.0.0.7", "backup.example"}));
    // No name was typed, so the host is named after its first address, already trimmed.
    EXPECT_EQ(host->name, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(host->user, QStringLiteral("deploy"));
    EXPECT_EQ(host->port, 22);
    EXPECT_EQ(host->auth, AuthMethod::password);
    EXPECT_EQ(host->mode, SessionMode::plain);
    EXPECT_EQ(host->id.size(), 16);
    EXPECT_EQ(savedPassword(host), QStringLiteral("s3cret"));
    EXPECT_TRUE(waitUntil([&] { return !form; }));  // the form closed itself
    // The state was checked above; this reads the file to show that the save also reached the
    // disk.
    EXPECT_NE(readFile(state->hostStore().path()).find("backup.example"), std::string::npos);
}

// Each row gets a new form, since a failed save switches on checking for the rest of that form's
// life. The ports 0 and 65536 lie just outside the allowed 1 to 65535, and "ssh" isn't a number.
TEST_F(HostForm, ChecksStartAfterTheFirstFailedSave) {
    const struct {
        const char* addresses;
        const char* port;
        const char* user;
        QStringList errors;
    } cases[] = {
        {"", "22", "u", {"Enter an address"}},
        {" , ,", "22", "u", {"Enter an address"}},  // only commas and blanks
        {"h", "0", "u", {"Port 1–65535"}},
        {"h", "65536", "u", {"Port 1–65535"}},
        {"h", "ssh", "u", {"Port 1–65535"}},
        {"h", "22", "  ", {"Enter a user"}},
        {"", "", "", {"Enter an address", "Port 1–65535", "Enter a user"}},
    };
    const QStringList allErrors = {"Enter an address", "Port 1–65535", "Enter a user"};
    for (const auto& c : cases) {
        QPointer<HostFormScreen> form = open();
        type("name", QStringLiteral("named"));
        type("addresses", QString::fromUtf8(c.addresses));
        type("port", QString::fromUtf8(c.port));
        type("user", QString::fromUtf8(c.user));
        // The fields are already wrong here, yet no error may show before the first try to save.
        for (const QString& error : allErrors) EXPECT_FALSE(shown().contains(error)) << error.toStdString();
        clickSave();
        EXPECT_TRUE(state->hosts().empty()) << c.addresses << "/" << c.port;
        // Goes through all three messages and not just the expected ones, so an error shown for a
        // correct field fails the test too.
        for (const QString& error : allErrors)
            EXPECT_EQ(shown().contains(error), c.errors.contains(error))
                << error.toStdString() << " for " << c.addresses << "/" << c.port << "/"
                << c.user;
        // Checked while editing from now on.
        type("addresses", QStringLiteral("h"));
        type("port", QStringLiteral("2222"));
        type("user", QStringLiteral("u"));
        for (const QString& error : allErrors) EXPECT_FALSE(shown().contains(error));
        // pop() removes the form directly. The back button would ask about the unsaved edits and
        // stop the loop at a dialog.
        window->navigator()->pop();
        settle();
    }
}

TEST_F(HostForm, SwitchingFromKeyFileToPasswordKeepsTheKeyId) {
    const ImportedKey laptop = addKey(QStringLiteral("laptop"));
    const ImportedKey spare = addKey(QStringLiteral("spare"));
    HostPtr host = makeHost(QStringLiteral("web"), QStringLiteral("deploy"),
                            QStringLiteral("10.0.0.5"));
    host->auth = AuthMethod::key;
    host->keyId = laptop.id;
    waitFor(state->addAll({host}));

    open(host);
    auto* key = top()->findChild<QComboBox*>(QStringLiteral("key"));
    ASSERT_TRUE(key->isVisible());
    EXPECT_EQ(key->currentText(), QStringLiteral("laptop (ssh-ed25519)"));
    // Entries carry the key's id as their data, so the choice doesn't depend on the order of the
    // list. This picks another key before the method is changed, to see whether the hidden choice
    // gets saved.
    key->setCurrentIndex(key->findData(spare.id));
    auto* method = top()->findChild<SegmentedButton*>(QStringLiteral("method"));
    clickOn(method->segment(static_cast<int>(AuthMethod::password)));
    settle();
    EXPECT_FALSE(key->isVisible());
    EXPECT_TRUE(field("password")->isVisible());
    EXPECT_TRUE(shown().contains(QStringLiteral("Leave empty to keep")));
    // The password field is still empty here. The save goes through all the same and changes the
    // method.
    clickSave();
    EXPECT_EQ(host->auth, AuthMethod::password);
    EXPECT_EQ(host->keyId, laptop.id);  // the choice made under "Key file" is not taken

    // Under "Key file" the chosen key is taken; none chosen fails the check.
    open(host);
    clickOn(top()->findChild<SegmentedButton*>(QStringLiteral("method"))
                ->segment(static_cast<int>(AuthMethod::key)));
    // The first form closed with its save and took its widgets with it, so the drop-down is looked
    // up again in the new one.
    key = top()->findChild<QComboBox*>(QStringLiteral("key"));
    // Index -1 leaves the drop-down with no entry chosen, which is how the missing key is produced
    // although two keys exist.
    key->setCurrentIndex(-1);
    clickSave();
    EXPECT_TRUE(shown().contains(QStringLiteral("No imported key")));
    // The refused save must leave the record as it was, even though the form already stands on
    // "Key file".
    EXPECT_EQ(host->auth, AuthMethod::password);
    key->setCurrentIndex(key->findData(spare.id));
    // After the failed save the checks run while editing, so choosing a key removes the message
    // without another save.
    settle();
    EXPECT_FALSE(shown().contains(QStringLiteral("No imported key")));
    clickSave();
    EXPECT_EQ(host->auth, AuthMethod::key);
    EXPECT_EQ(host->keyId, spare.id);
}

TEST_F(HostForm, EmptyPasswordKeepsTheSavedOneAndANewOneReplacesIt) {
    HostPtr host = makeHost(QStringLiteral("web"), QStringLiteral("deploy"),
                            QStringLiteral("10.0.0.5"));
    waitFor(state->upsert(host, QStringLiteral("old")));
    open(host);
    // The form doesn't show the saved password. An empty field therefore has to mean "unchanged",
    // or each save of another field would wipe it.
    EXPECT_TRUE(field("password")->text().isEmpty());
    clickSave();
    EXPECT_EQ(savedPassword(host), QStringLiteral("old"));
    open(host);
    type("password", QStringLiteral("new"));
    clickSave();
    EXPECT_EQ(savedPassword(host), QStringLiteral("new"));
    // Saving an existing host updates its record and doesn't add a second one.
    EXPECT_EQ(state->hosts().size(), 1u);
}

TEST_F(HostForm, JumpHostCandidatesCannotCloseACycle) {
    // b → a, c → b, and a chain of seven: d1 → d2 → … → d7 → a.
    HostPtr a = makeHost(QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("h"));
    HostPtr b = makeHost(QStringLiteral("b"), QStringLiteral("u"), QStringLiteral("h"));
    HostPtr c = makeHost(QStringLiteral("c"), QStringLiteral("u"), QStringLiteral("h"));
    HostPtr free = makeHost(QStringLiteral("free"), QStringLiteral("u"), QStringLiteral("h"));
    b->jumpHostId = a->id;
    c->jumpHostId = b->id;
    // Candidates are expected in the order the hosts are added here: a, b, c, free, then d1 to d7.
    std::vector<HostPtr> all = {a, b, c, free};
    std::vector<HostPtr> longChain;
    for (int i = 1; i <= 7; ++i)
        longChain.push_back(makeHost(QStringLiteral("d%1").arg(i), QStringLiteral("u"),
                                     QStringLiteral("h")));
    // Links each host to the next one. The last has no successor in the vector and is tied to a
    // after the loop.
    for (std::size_t i = 0; i + 1 < longChain.size(); ++i)
        longChain[i]->jumpHostId = longChain[i + 1]->id;
    longChain.back()->jumpHostId = a->id;
    all.insert(all.end(), longChain.begin(), longChain.end());
    waitFor(state->addAll(all));

    auto names = [](const std::vector<HostPtr>& hosts) {
        QStringList list;
        for (const HostPtr& h : hosts) list << h->name;
        return list;
    };
    // Every host but "free" reaches a: b directly, c through b, and d1 only after seven hops. The
    // search must follow a chain to its end, or d1 would be offered and close a cycle.
    EXPECT_EQ(names(jumpHostCandidates(*state, a)), (QStringList{"free"}));
    // Only c leads back to b, so it is left out along with b itself. The d chain ends at a without
    // passing b and stays allowed.
    EXPECT_EQ(names(jumpHostCandidates(*state, b)),
              (QStringList{"a", "free", "d1", "d2", "d3", "d4", "d5", "d6", "d7"}));
    // A host that doesn't exist yet can't be in anyone's chain, so all 4 + 7 = 11 hosts are
    // offered.
    EXPECT_EQ(names(jumpHostCandidates(*state, nullptr)).size(), 11);

    // The drop-down offers "Directly" and the candidates.
    open(a);
    auto* jump = top()->findChild<QComboBox*>(QStringLiteral("jumpHost"));
    QStringList items;
    for (int i = 0; i < jump->count(); ++i) items << jump->itemText(i);
    EXPECT_EQ(items, (QStringList{"Directly", "free"}));
    // Entry 0 is "Directly", so entry 1 is the only candidate, "free".
    jump->setCurrentIndex(1);
    clickSave();
    EXPECT_EQ(a->jumpHostId, free->id);
}

TEST_F(HostForm, LeavingAsksOnlyWhenSomethingChanged) {
    HostPtr host = makeHost(QStringLiteral("web"), QStringLiteral("deploy"),
                            QStringLiteral("10.0.0.5"));
    host->fingerprint = QStringLiteral("SHA256:pinnedkeyfingerprint");
    waitFor(state->addAll({host}));
    // Depth 1 means that only the start screen is left; an open form makes it 2.
    Navigator* navigator = window->navigator();

    // Unchanged: back leaves at once.
    open(host);
    clickOn(top()->findChild<IconButton*>(QStringLiteral("back")));
    settle();
    EXPECT_EQ(navigator->depth(), 1);

    // "Forget" clears the pin of the record at once, and back then asks; "Keep editing"
    // stays, "Discard" leaves without saving (the file keeps the pin until the next save).
    QPointer<HostFormScreen> form = open(host);
    EXPECT_TRUE(shown().contains(QStringLiteral("SHA256:pinnedkeyfingerprint")));
    clickOn(findButton(*form, QStringLiteral("Forget")));
    settle();
    // The fingerprint is optional, and an empty one means that no server key is pinned.
    EXPECT_FALSE(host->fingerprint);
    EXPECT_FALSE(shown().contains(QStringLiteral("Trusted server key")));
    clickOn(form->findChild<IconButton*>(QStringLiteral("back")));
    QDialog* question = waitForDialog(QStringLiteral("discardDialog"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Discard unsaved changes?"));
    clickOn(findButton(*question, QStringLiteral("Keep editing")));
    settle();
    // The form must be the same object as before, so the edits in it are still there.
    EXPECT_EQ(navigator->top(), form);
    clickOn(form->findChild<IconButton*>(QStringLiteral("back")));
    clickOn(findButton(*waitForDialog(QStringLiteral("discardDialog")), QStringLiteral("Discard")));
    // The dialog's answer is handled through the event loop, so the form may still be on the stack
    // right after the click.
    EXPECT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_FALSE(host->fingerprint);
    EXPECT_NE(readFile(state->hostStore().path()).find("pinnedkey"), std::string::npos);

    // "Forget" and save: the pin is gone from the record and the file.
    host->fingerprint = QStringLiteral("SHA256:pinnedkeyfingerprint");
    // The discard left the record without its pin, which is why it was set again just above. The
    // file still holds it from the first save, so its absence further down can only come from this
    // save.
    form = open(host);
    clickOn(findButton(*form, QStringLiteral("Forget")));
    clickSave();
    EXPECT_FALSE(host->fingerprint);
    // Wait for the form to close before reading the file.
    EXPECT_TRUE(waitUntil([&] { return !form; }));
    EXPECT_EQ(readFile(state->hostStore().path()).find("pinnedkey"), std::string::npos);

    // Closing the window with an edit asks too.
    form = open(host);
    type("name", QStringLiteral("renamed"));
    // close() can't wait for the user, so with unsaved edits it refuses and returns false while
    // the question opens.
    EXPECT_FALSE(window->close());
    clickOn(findButton(*waitForDialog(QStringLiteral("discardDialog")),
                       QStringLiteral("Keep editing")));
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(form);
    EXPECT_FALSE(window->close());
    clickOn(findButton(*waitForDialog(QStringLiteral("discardDialog")), QStringLiteral("Discard")));
    // The test doesn't call close() again: choosing "Discard" has to finish the closing that was
    // refused.
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    // The typed name lived only in the form and never touched the record.
    EXPECT_EQ(host->name, QStringLiteral("web"));
}

TEST_F(HostForm, ModeTmuxThemeAndTunnels) {
    HostPtr host = makeHost(QStringLiteral("web"), QStringLiteral("deploy"),
                            QStringLiteral("10.0.0.5"));
    PortForward db;
    db.kind = ForwardKind::local;
    db.l = 15432;
    db.h = QStringLiteral("db");
    db.r = 5432;
    PortForward socks;
    socks.kind = ForwardKind::dynamic;
    socks.l = 1080;
    socks.autoStart = false;
    host->forwards = {db, socks};
    // Stands for a stored theme that the app doesn't know; the form has to open with it all the
    // same.
    host->terminalTheme = QStringLiteral("no-such-theme");
    waitFor(state->addAll({host}));
    QPointer<HostFormScreen> form = open(host);

    // tmux only in plain mode.
    auto* agent = form->findChild<SwitchTile*>(QStringLiteral("agentMode"));
    auto* tmux = form->findChild<SwitchTile*>(QStringLiteral("tmux"));
    EXPECT_TRUE(tmux->isVisible());
    // tmux is switched on first because the agent switch hides it. The check after saving shows
    // that the hidden switch keeps its value.
    clickOn(tmux);
    clickOn(agent);
    settle();
    EXPECT_FALSE(tmux->isVisible());

    // An unknown theme shows as "As in Settings"; the list has every theme with its name.
    auto* theme = form->findChild<QComboBox*>(QStringLiteral("theme"));
    EXPECT_EQ(theme->currentText(), QStringLiteral("As in Settings"));
    // The count includes the "As in Settings" entry.
    EXPECT_EQ(theme->count(), 9);
    EXPECT_EQ(theme->itemText(3), QStringLiteral("Solarized Dark"));
    EXPECT_FALSE(theme->itemIcon(3).isNull());
    // Chosen by the theme's id, which is also what the record holds after saving.
    theme->setCurrentIndex(theme->findData(QStringLiteral("ocean")));

    // Tunnels: rows in the host's order, edit replaces, delete removes, add appends.
    auto* tunnels = form->findChild<ExpansionTile*>(QStringLiteral("tunnels"));
    clickOn(tunnels->header());
    settle();
    // Looks the rows up anew on each call, so pointers to rows from before an edit or a removal
    // aren't reused. Title and subtitle are joined by "|", so a row without a subtitle ends in a
    // bare "|".
    auto rows = [&] {
        QStringList titles;
        for (ListTile* row : form->findChildren<ListTile*>(QStringLiteral("forward")))
            if (row->isVisible())
                titles << row->titleLabel()->text() + u'|' + row->subtitleLabel()->text();
        return titles;
    };
    // Only the second tunnel has autoStart off, and only its row says that it is started by hand.
    EXPECT_EQ(rows(), (QStringList{"-L 127.0.0.1:15432:db:5432|", "-D 127.0.0.1:1080|Started by hand"}));

    clickOn(form->findChildren<ListTile*>(QStringLiteral("forward"))[0]);
    QDialog* dialog = waitForDialog(QStringLiteral("tunnelDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* listen = dialog->findChild<QLineEdit*>(QStringLiteral("listenPort"));
    EXPECT_EQ(listen->text(), QStringLiteral("15432"));
    listen->setText(QStringLiteral("25432"));
    clickOn(findButton(*dialog, QStringLiteral("Save")));
    // value(0) gives an empty string for an empty list, so the condition can be tried at any
    // moment while the row is being replaced.
    ASSERT_TRUE(waitUntil([&] { return rows().value(0).startsWith("-L 127.0.0.1:25432"); }));

    // There is one remove button per row in the same order, so index 1 removes the second tunnel.
    clickOn(form->findChildren<IconButton*>(QStringLiteral("removeForward"))[1]);
    settle();
    EXPECT_EQ(rows().size(), 1);

    clickOn(form->findChild<ListTile*>(QStringLiteral("addTunnel")));
    dialog = waitForDialog(QStringLiteral("tunnelDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("listenPort"))->setText(QStringLiteral("8080"));
    dialog->findChild<QLineEdit*>(QStringLiteral("targetPort"))->setText(QStringLiteral("80"));
    clickOn(findButton(*dialog, QStringLiteral("Save")));
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 2; }));
    EXPECT_EQ(rows()[1], QStringLiteral("-L 127.0.0.1:8080:localhost:80|"));
    EXPECT_EQ(host->forwards.size(), 2u);  // nothing reaches the record before Save

    clickSave();
    EXPECT_EQ(host->mode, SessionMode::agent);
    EXPECT_TRUE(host->tmux);
    EXPECT_EQ(host->terminalTheme, QStringLiteral("ocean"));
    // Stops the test here if the number is wrong, since the next lines index into the list.
    ASSERT_EQ(host->forwards.size(), 2u);
    EXPECT_EQ(host->forwards[0].l, 25432);
    EXPECT_EQ(host->forwards[1].toString(), QStringLiteral("-L 127.0.0.1:8080:localhost:80"));
}

TEST_F(HostForm, AgentHelpFromTheForm) {
    open();
    clickOn(top()->findChild<IconButton*>(QStringLiteral("agentHelp")));
    settle();
    // The help page is now on top of the form, and the cast gives null for any other kind of
    // screen.
    EXPECT_NE(qobject_cast<AgentHelpScreen*>(top()), nullptr);
}

TEST_F(HostForm, Screenshots) {
    // This host has a value for nearly every part of the form, from a second address to two
    // tunnels, so that the pictures show the sections filled.
    const ImportedKey key = addKey(QStringLiteral("laptop"));
    HostPtr jump = makeHost(QStringLiteral("bastion"), QStringLiteral("ops"),
                            QStringLiteral("bastion.example.com"));
    HostPtr host = makeHost(QStringLiteral("database"), QStringLiteral("postgres"),
                            QStringLiteral("db.internal"), SessionMode::plain, 2222);
    host->addresses << QStringLiteral("10.0.0.6");
    host->fingerprint = QStringLiteral("SHA256:n4dT9JGnq0OUrVsYH1mYAZb4QbJQyWJ0Y2tqBbMcbxk");
    host->jumpHostId = jump->id;
    host->terminalTheme = QStringLiteral("dracula");
    host->keyId = key.id;
    PortForward db;
    db.l = 15432;
    db.h = QStringLiteral("localhost");
    db.r = 5432;
    PortForward socks;
    socks.kind = ForwardKind::dynamic;
    socks.l = 1080;
    socks.autoStart = false;
    host->forwards = {db, socks};
    waitFor(state->addAll({jump, host}));

    QPointer<HostFormScreen> form = open(host);
    auto* method = form->findChild<SegmentedButton*>(QStringLiteral("method"));
    screenshots(*state, *window, QStringLiteral("host-form-password"));
    clickOn(method->segment(static_cast<int>(AuthMethod::key)));
    screenshots(*state, *window, QStringLiteral("host-form-key"));
    clickOn(method->segment(static_cast<int>(AuthMethod::deviceKey)));
    clickOn(form->findChild<ExpansionTile*>(QStringLiteral("tunnels"))->header());
    auto* scroll = form->findChild<QScrollArea*>();
    // The callback wheels the page down to its end, where the opened tunnels come into the
    // picture. The maximum is read again at each try, so a page whose height changes is still
    // followed to its real end.
    screenshots(*state, *window, QStringLiteral("host-form-device-key-tunnels"), [&] {
        QScrollBar* bar = scroll->verticalScrollBar();
        EXPECT_TRUE(wheelUntil(scroll->viewport(), -3,
                               [&] { return bar->value() == bar->maximum(); }));
    });
    // Removes the edited form without the question about unsaved changes, so that the empty form
    // opens from the start screen.
    window->navigator()->pop();
    open();
    clickSave();  // the checks show
    screenshots(*state, *window, QStringLiteral("host-form-new-checks"));
}

TEST_F(HostForm, WheelScrollsThePageAndLeavesTheDropDownsAlone) {
    const ImportedKey first = addKey(QStringLiteral("laptop"));
    const ImportedKey second = addKey(QStringLiteral("desktop"));
    HostPtr jump = makeHost(QStringLiteral("bastion"), QStringLiteral("ops"),
                            QStringLiteral("bastion.example.com"));
    HostPtr host = makeHost(QStringLiteral("database"), QStringLiteral("postgres"),
                            QStringLiteral("db.internal"));
    // The key drop-down is visible only under "Key file", and the test needs it as one of its
    // three.
    host->auth = AuthMethod::key;
    host->keyId = second.id;
    host->terminalTheme = QStringLiteral("dracula");
    waitFor(state->addAll({jump, host}));
    window->resize(900, 420);  // shorter than the form, so the page scrolls
    QPointer<HostFormScreen> form = open(host);
    auto* scroll = form->findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);

    QList<QComboBox*> dropDowns;
    // Drop-downs that are hidden can't be under the pointer and are left out.
    for (QComboBox* combo : form->findChildren<QComboBox*>())
        if (combo->isVisible()) dropDowns << combo;
    ASSERT_EQ(dropDowns.size(), 3);  // key, jump host, terminal colours
    // The choices at the start are the reference for unchanged(), so they are noted before the
    // first turn of the wheel.
    QMap<QComboBox*, int> chosen;
    for (QComboBox* combo : dropDowns) {
        // A turn of the wheel must not hand them the focus (the next turn would count).
        EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus) << combo->objectName().toStdString();
        chosen[combo] = combo->currentIndex();
    }
    auto unchanged = [&] {
        for (QComboBox* combo : dropDowns)
            if (combo->currentIndex() != chosen[combo]) return false;
        return true;
    };
    // The wheel is sent to the window, so positions inside a widget are first turned into window
    // coordinates.
    auto centreOf = [&](QWidget* widget) {
        return widget->mapTo(window.get(), widget->rect().center());
    };

    // The user scrolls down the whole page with the pointer on the drop-downs' column.
    const int x = centreOf(dropDowns.front()).x();
    // The pointer stays at this one spot while the page moves beneath it, which is how the
    // drop-downs pass under it one after another.
    const int y = window->height() / 2;
    ASSERT_EQ(scroll->value(), 0);  // a page opens at its top
    // Small steps, so that the pointer comes to rest over every drop-down on the way.
    for (int turn = 0; turn < 200 && scroll->value() < scroll->maximum(); ++turn) {
        // Each turn has to move the page. If a drop-down took the wheel, the value would stand
        // still and the assertion would name the turn. The limit of 200 keeps the loop from
        // running forever.
        const int before = scroll->value();
        turnWheel(*window, QPoint(x, y), -1.0 / 3);
        ASSERT_GT(scroll->value(), before) << "turn " << turn;
    }
    EXPECT_EQ(scroll->value(), scroll->maximum());
    EXPECT_TRUE(unchanged());

    // Right over each drop-down: the page moves, the choice does not.
    auto* area = form->findChild<QScrollArea*>();
    for (QComboBox* combo : dropDowns) {
        // The margin of 60 pixels above and below keeps the drop-down away from the edge of the
        // visible area.
        area->ensureWidgetVisible(combo, 0, 60);
        settle();
        const int before = scroll->value();
        // At the bottom a further turn down could not move the page, so there the wheel goes up.
        turnWheel(*window, centreOf(combo), before < scroll->maximum() ? -1 : 1);
        EXPECT_NE(scroll->value(), before) << combo->objectName().toStdString();
        EXPECT_TRUE(unchanged()) << combo->objectName().toStdString();
    }

    // With the focus, the drop-down takes the wheel and the page stays.
    QComboBox* theme = form->findChild<QComboBox*>(QStringLiteral("theme"));
    theme->setFocus(Qt::TabFocusReason);
    area->ensureWidgetVisible(theme, 0, 60);
    settle();
    const int before = scroll->value();
    // Turns towards an entry that exists: on the last one, a turn down would change nothing even
    // if the drop-down took the wheel.
    turnWheel(*window, centreOf(theme), theme->currentIndex() + 1 < theme->count() ? -1 : 1);
    EXPECT_NE(theme->currentIndex(), chosen[theme]);
    EXPECT_EQ(scroll->value(), before);
}

TEST_F(HostForm, FocusRingsOfTheRowsKeepClearOfTheirText) {
    HostPtr host = makeHost(QStringLiteral("database"), QStringLiteral("postgres"),
                            QStringLiteral("db.internal"));
    host->fingerprint = QStringLiteral("SHA256:n4dT9JGnq0OUrVsYH1mYAZb4QbJQyWJ0Y2tqBbMcbxk");
    waitFor(state->addAll({host}));
    QPointer<HostFormScreen> form = open(host);
    auto* area = form->findChild<QScrollArea*>();
    // These three rows are of different kinds but are all list tiles, so the same measurement fits
    // them. The name tells in a failure which row it was.
    const struct {
        const char* name;
        ListTile* row;
    } rows[] = {
        {"tunnels", form->findChild<ExpansionTile*>(QStringLiteral("tunnels"))->header()},
        {"agent", form->findChild<SwitchTile*>(QStringLiteral("agentMode"))},
        {"tmux", form->findChild<SwitchTile*>(QStringLiteral("tmux"))},
    };
    for (const auto& r : rows) {
        ASSERT_NE(r.row, nullptr) << r.name;
        // The row has to be inside the visible part of the page for its ring to be found in the
        // window.
        area->ensureWidgetVisible(r.row);
        QRect text = textArea(r.row->titleLabel());
        // The text rectangle is in the label's coordinates. Only its corner is mapped to the row,
        // since the size is the same in both.
        text.moveTopLeft(r.row->titleLabel()->mapTo(r.row, text.topLeft()));
        EXPECT_GE(focusRingGap(*window, r.row, text), 4) << r.name;
    }
    // Focus is moved by the Tab key, as a keyboard user would, so that the picture shows the
    // header with its ring.
    tabTo(*window, rows[0].row);
    area->ensureWidgetVisible(rows[0].row);
    screenshots(*state, *window, QStringLiteral("host-form-tunnels-focused"));
}
