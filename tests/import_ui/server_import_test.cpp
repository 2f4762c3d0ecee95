// Importing servers from ~/.ssh/config and from a PuTTY export through the screens: the
// preview, the key files with their passphrases, the new hosts and the count.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "app/app_state.h"
#include "import_ui_support.h"
#include "l10n/app_localizations.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Imports servers through the running window and checks each stage: the preview rows, the
// passphrase dialogs, the closing message, and the hosts and keys that end up in the state. Each
// window test starts with an empty state of its own and a temporary home folder, so the user's
// real ~/.ssh is not read. The path is the same for both sources: an entry of the add sheet opens
// a preview, or a message if there is nothing to show, and the import button then reads the key
// files before the hosts are added. A last test checks the counted messages in both languages
// without a window.
const QString kPassphrase = QStringLiteral("correct horse");

class ServerImportTest : public ::testing::Test {
protected:
    // The window keeps using the state it is given, so the state is loaded first.
    void SetUp() override {
        state = loadState(dir);
        window = std::make_unique<OstrelApp>(*state);
        window->resize(900, 640);
        window->show();
        settle();
    }
    // Takes the window down while its state is still there, before the members themselves are
    // destroyed.
    void TearDown() override {
        window.reset();
        settle();
    }

    // The order matters: the state is loaded from this folder and the window is built on the
    // state, and destruction runs the other way round.
    TempDir dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<OstrelApp> window;
};

}  // namespace

TEST_F(ServerImportTest, ConfigWithAJumpHostAKeyAndASavedServer) {
    ImportHome home;
    // The fingerprint comes from ssh-keygen itself, so the comparison further down is against an
    // independent value.
    const QString fingerprint = home.makeKey(QStringLiteral("id_work"), kPassphrase);
    home.writeConfig(QStringLiteral(
        "Host web\n"
        "  HostName web.example\n"
        "  User deploy\n"
        "  Port 2200\n"
        "  ProxyJump bastion\n"
        "  IdentityFile ~/.ssh/id_work\n"
        "  LocalForward 8080 localhost:80\n"
        "Host bastion\n"
        "  HostName bastion.example\n"
        "  User ops\n"
        "  IdentityFile ~/.ssh/id_work\n"
        "Host old\n"
        "  HostName OLD.example\n"
        "  User admin\n"
        "Host spare\n"
        "  HostName spare.example\n"
        "  IdentityFile ~/.ssh/no_such_key\n"));
    // Differs from the config's entry in name and in the case of the address, and is still
    // recognised: "old box" at old.example matches "old" at OLD.example with the same user.
    const HostPtr old = makeHost(QStringLiteral("old box"), QStringLiteral("admin"), QStringLiteral("old.example"));
    // Has to be finished before the preview opens, or the row would not be marked as saved.
    waitFor(state->addAll({old}));

    const auto keyFailures = [] { return logText().count(QStringLiteral("key import failed")); };
    // The log may already hold failures from elsewhere, so the test compares the count before and
    // after instead of expecting zero.
    const qsizetype failuresBefore = keyFailures();
    chooseAddEntry(*window, "import-ssh");
    ImportPreview* preview = waitForPreview(*window);
    ASSERT_NE(preview, nullptr);
    const QStringList shown = visibleTexts(*preview);
    EXPECT_TRUE(shown.contains(QStringLiteral("Import servers")));
    EXPECT_TRUE(shown.contains(texts().importKeysNote()));
    // The row shows resolved values: ~ has become the temporary home, and the forward, written
    // without a bind address, is listed with 127.0.0.1.
    EXPECT_EQ(rowTexts(previewRow(*preview, QStringLiteral("web"))),
              (QStringList{"web", "deploy@web.example:2200", "via bastion",
                           home.ssh(QStringLiteral("id_work")), "-L 127.0.0.1:8080:localhost:80"}));
    // The config gives no user, so the name comes from $USER, which ImportHome sets to "tester".
    // The default port is left out, and the key path is shown although no such file exists.
    EXPECT_EQ(rowTexts(previewRow(*preview, QStringLiteral("spare"))),
              (QStringList{"spare", "tester@spare.example", home.ssh(QStringLiteral("no_such_key"))}));
    EXPECT_EQ(rowTexts(previewRow(*preview, QStringLiteral("old"))),
              (QStringList{"old", "admin@OLD.example", "Already saved"}));

    // The saved server is neither ticked nor tickable; the button counts ticked rows only.
    QCheckBox* oldBox = preview->checkBox(2);
    // Rows stand in the order of the config: web 0, bastion 1, old 2, spare 3.
    EXPECT_FALSE(oldBox->isChecked());
    // Both ways of ticking are tried, the box itself and the row around it; neither may change a
    // saved server.
    clickOn(oldBox);
    clickOn(previewRow(*preview, QStringLiteral("old")));
    EXPECT_FALSE(oldBox->isChecked());
    // Four rows less the saved one gives 3.
    EXPECT_EQ(preview->importButton()->text(), QStringLiteral("Import (3)"));
    // A click on the row unticks spare, and the click on its box below ticks it again, so both act
    // on the same state: 3, then 2, then 3.
    clickOn(previewRow(*preview, QStringLiteral("spare")));
    EXPECT_EQ(preview->importButton()->text(), QStringLiteral("Import (2)"));
    clickOn(preview->checkBox(3));
    EXPECT_EQ(preview->importButton()->text(), QStringLiteral("Import (3)"));
    screenshots(*state, *window, QStringLiteral("import-preview"));

    // Import: one key file for two servers, asked for until the passphrase fits.
    clickOn(preview->importButton());
    QPointer<QDialog> first = nextPassphraseDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Passphrase for id_work"));
    EXPECT_FALSE(wrongLineShown(first));
    answerPassphrase(first, QStringLiteral("wrong horse"));
    // Waits for a dialog other than the first, since the first may still be visible when the
    // search starts.
    QPointer<QDialog> second = nextPassphraseDialog(first);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(wrongLineShown(second));
    screenshots(*state, *second, QStringLiteral("import-passphrase-wrong"));
    answerPassphrase(second, kPassphrase);

    ASSERT_TRUE(waitUntil([&] { return snackText(*window) == QStringLiteral("3 servers imported"); }))
        << snackText(*window).toStdString();
    // Depth 1 means the preview has closed itself and only the hosts screen is left.
    EXPECT_EQ(window->navigator()->depth(), 1);
    // web and bastion name the same file, so it is asked for once and stored once, and both hosts
    // get its id.
    ASSERT_EQ(state->keys().keys().size(), 1u);
    const ImportedKey key = state->keys().keys().front();
    EXPECT_EQ(key.name, QStringLiteral("id_work"));
    EXPECT_EQ(key.type, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(key.fp, fingerprint);
    // The stored key must yield a usable identity, not just an entry in the list.
    EXPECT_NE(waitFor(state->keys().identity(key.id)), nullptr);

    ASSERT_EQ(state->hosts().size(), 4u);  // the saved one and three new
    const HostPtr web = hostNamed(*state, QStringLiteral("web"));
    const HostPtr bastion = hostNamed(*state, QStringLiteral("bastion"));
    const HostPtr spare = hostNamed(*state, QStringLiteral("spare"));
    // hostNamed gives null for a missing name, and the lines below dereference all three.
    ASSERT_TRUE(web && bastion && spare);
    EXPECT_EQ(web->addresses, QStringList{QStringLiteral("web.example")});
    EXPECT_EQ(web->port, 2200);
    EXPECT_EQ(web->user, QStringLiteral("deploy"));
    // ProxyJump is text in the config but an id in the host. bastion is defined after web, so the
    // link depends on both being part of the same import.
    EXPECT_EQ(web->jumpHostId, bastion->id);
    EXPECT_EQ(web->auth, AuthMethod::key);
    EXPECT_EQ(web->keyId, key.id);
    ASSERT_EQ(web->forwards.size(), 1u);
    // A host without ProxyJump has no value here, rather than an empty id.
    EXPECT_EQ(bastion->jumpHostId, std::nullopt);
    EXPECT_EQ(bastion->keyId, key.id);
    EXPECT_EQ(bastion->user, QStringLiteral("ops"));
    // A key file that is not there: a password login, and no message about it.
    EXPECT_EQ(spare->auth, AuthMethod::password);
    // Falling back to a password login also leaves the key id unset, so the host does not point to
    // a key that was never stored.
    EXPECT_EQ(spare->keyId, std::nullopt);
    EXPECT_EQ(spare->user, QStringLiteral("tester"));
    // A missing key file is not logged as a failed import either.
    EXPECT_EQ(keyFailures(), failuresBefore);
    // Written to the files, and the list shows them.
    const std::string saved = readFile(state->hostStore().path());
    // The quotes make the search match the whole JSON string and not a part of a longer one.
    EXPECT_NE(saved.find("\"bastion.example\""), std::string::npos);
    EXPECT_TRUE(visibleTexts(*window).contains(QStringLiteral("deploy@web.example:2200")));

    // The same file again: everything is saved now, and nothing is asked.
    chooseAddEntry(*window, "import-ssh");
    preview = waitForPreview(*window);
    ASSERT_NE(preview, nullptr);
    // The three imported hosts now count as saved, just like the old one, so no row can be ticked.
    for (int row = 0; row < 4; ++row) EXPECT_FALSE(preview->checkBox(row)->isEnabled());
    EXPECT_FALSE(preview->importButton()->isEnabled());
    // With nothing ticked the button drops the number instead of showing a zero.
    EXPECT_EQ(preview->importButton()->text(), QStringLiteral("Import"));
    // Nothing can be imported from here, so the test leaves the preview by going back; the pop has
    // to be accepted.
    ASSERT_TRUE(waitFor(window->navigator()->requestPop()));
}

TEST_F(ServerImportTest, CancellingAPassphraseSkipsOnlyThatKey) {
    ImportHome home;
    // Two separate files, so there are two questions, asked in the order of the hosts in the
    // config.
    home.makeKey(QStringLiteral("id_a"), kPassphrase);
    home.makeKey(QStringLiteral("id_b"), kPassphrase);
    home.writeConfig(QStringLiteral(
        "Host a\n  HostName a.example\n  IdentityFile ~/.ssh/id_a\n"
        "Host b\n  HostName b.example\n  IdentityFile ~/.ssh/id_b\n"));

    chooseAddEntry(*window, "import-ssh");
    ImportPreview* preview = waitForPreview(*window);
    ASSERT_NE(preview, nullptr);
    clickOn(preview->importButton());
    QPointer<QDialog> first = nextPassphraseDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Passphrase for id_a"));
    clickOn(findButton(*first, QStringLiteral("Cancel")));
    // The cancelled dialog is passed along so that it cannot be taken for the next one.
    QPointer<QDialog> second = nextPassphraseDialog(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Passphrase for id_b"));
    // The new dialog is for another key, so it must not start with the wrong-passphrase line.
    EXPECT_FALSE(wrongLineShown(second));
    answerPassphrase(second, kPassphrase);

    // The message counts servers, not keys: a is imported even though its key was skipped.
    ASSERT_TRUE(waitUntil([&] { return snackText(*window) == QStringLiteral("2 servers imported"); }))
        << snackText(*window).toStdString();
    ASSERT_EQ(state->keys().keys().size(), 1u);
    EXPECT_EQ(state->keys().keys().front().name, QStringLiteral("id_b"));
    const HostPtr a = hostNamed(*state, QStringLiteral("a"));
    const HostPtr b = hostNamed(*state, QStringLiteral("b"));
    ASSERT_TRUE(a && b);
    // Without its key, a falls back to a password login, while b keeps the key login with the one
    // stored key.
    EXPECT_EQ(a->auth, AuthMethod::password);
    EXPECT_EQ(b->auth, AuthMethod::key);
    EXPECT_EQ(b->keyId, state->keys().keys().front().id);
}

TEST_F(ServerImportTest, MissingConfigIsReportedAndNothingHappens) {
    ImportHome home;
    chooseAddEntry(*window, "import-ssh");
    // No config has been written yet, so the message has to give the full path inside the
    // temporary home.
    ASSERT_TRUE(waitUntil([&] {
        return snackText(*window) == home.ssh(QStringLiteral("config")) + QStringLiteral(" not found");
    })) << snackText(*window).toStdString();
    EXPECT_EQ(window->navigator()->depth(), 1);

    // Both Host lines are patterns. They only supply settings for other entries and name no
    // server, so the file is readable but yields nothing.
    home.writeConfig(QStringLiteral("Host *\n  User me\nHost web-*\n  Port 2222\n"));
    chooseAddEntry(*window, "import-ssh");
    ASSERT_TRUE(waitUntil([&] { return snackText(*window) == QStringLiteral("No servers found"); }));
    // An empty result is told on the hosts screen; no empty preview is opened.
    EXPECT_EQ(window->navigator()->depth(), 1);
    EXPECT_TRUE(state->hosts().empty());
}

TEST_F(ServerImportTest, PuttyExportFromTheFixtures) {
    ImportHome home;
    chooseAddEntry(*window, "import-putty");
    // The file name is joined to the macro as adjacent string literals, so OSTREL_IMPORT_DATA must
    // itself be a literal.
    pickInFileChooser(QStringLiteral(OSTREL_IMPORT_DATA "/putty-utf16.reg"));
    ImportPreview* preview = waitForPreview(*window);
    ASSERT_NE(preview, nullptr);
    // The telnet session and the defaults are not servers.
    EXPECT_EQ(preview->findChildren<ListTile*>(QStringLiteral("serverRow")).size(), 1);
    // The title comes first, then login, jump host, key path and one line for each of the four
    // forwards: -L local, -D dynamic, -R remote.
    EXPECT_EQ(rowTexts(previewRow(*preview, QStringLiteral("My Server"))),
              (QStringList{"My Server", "root@10.0.0.5:8080", "via ops@gw:2222",
                           "C:\\Users\\me\\work \"q\".ppk", "-L 0.0.0.0:8080:localhost:80",
                           "-D 0.0.0.0:1080", "-L 127.0.0.1:8081:web:80",
                           "-R localhost:2222:localhost:22"}));
    clickOn(preview->importButton());

    // The Windows key path is no file here: password logins, no key message.
    ASSERT_TRUE(waitUntil([&] { return snackText(*window) == QStringLiteral("2 servers imported"); }))
        << snackText(*window).toStdString();
    // One ticked row makes two hosts, because the jump host is created along with the session.
    const HostPtr server = hostNamed(*state, QStringLiteral("My Server"));
    // The gateway had no session name, so it is named after its own address. The checks below take
    // "ops@gw:2222" apart: user ops, address gw, port 2222.
    const HostPtr gateway = hostNamed(*state, QStringLiteral("ops@gw:2222"));
    ASSERT_TRUE(server && gateway);
    EXPECT_EQ(server->addresses, QStringList{QStringLiteral("10.0.0.5")});
    EXPECT_EQ(server->user, QStringLiteral("root"));
    EXPECT_EQ(server->port, 8080);
    EXPECT_EQ(server->auth, AuthMethod::password);
    EXPECT_EQ(server->forwards.size(), 4u);
    EXPECT_EQ(server->jumpHostId, gateway->id);
    EXPECT_EQ(gateway->addresses, QStringList{QStringLiteral("gw")});
    EXPECT_EQ(gateway->port, 2222);
    EXPECT_EQ(gateway->user, QStringLiteral("ops"));
    // The key path could not be opened, so no key may have been stored for it.
    EXPECT_TRUE(state->keys().keys().empty());
}

TEST_F(ServerImportTest, PuttyExportThatCannotBeReadSaysWhy) {
    ImportHome home;
    chooseAddEntry(*window, "import-putty");
    pickInFileChooser(QStringLiteral(OSTREL_IMPORT_DATA "/putty-badkind.reg"));
    // The message names the session and the value at fault, so that the user can find it in the
    // export.
    ASSERT_TRUE(waitUntil([&] {
        return snackText(*window) ==
               QStringLiteral("PuTTY session “Bad Port”: the value PortNumber cannot be read");
    })) << snackText(*window).toStdString();
    // An unreadable export stops before the preview, and no session from it is added.
    EXPECT_EQ(window->navigator()->depth(), 1);
    EXPECT_TRUE(state->hosts().empty());
}

// Polish has three plural forms: 1 takes "serwer"; numbers ending in 2 to 4 take "serwery", except
// 12 to 14; the rest take "serwerów". Hence 12 and 22 are both tested: they end in the same digit
// but differ in form. Zero has a sentence of its own in both languages.
TEST(ServerImportTexts, CountsInEnglishAndPolish) {
    const struct {
        int count;
        const char* english;
        const char* polish;
    } cases[] = {
        {0, "No new servers", "Brak nowych serwerów"},
        {1, "1 server imported", "Zaimportowano 1 serwer"},
        {2, "2 servers imported", "Zaimportowano 2 serwery"},
        {5, "5 servers imported", "Zaimportowano 5 serwerów"},
        {12, "12 servers imported", "Zaimportowano 12 serwerów"},
        {22, "22 servers imported", "Zaimportowano 22 serwery"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(englishTexts().serversImported(c.count), QString::fromUtf8(c.english));
        EXPECT_EQ(polishTexts().serversImported(c.count), QString::fromUtf8(c.polish));
    }
    EXPECT_EQ(polishTexts().importCount(3), QStringLiteral("Importuj (3)"));
}
