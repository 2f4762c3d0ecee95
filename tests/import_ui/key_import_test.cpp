// Importing one key file from the host form's "Import key file" button.

#include <QComboBox>
#include <QPushButton>
#include <QToolButton>

#include "app/app_state.h"
#include "import_ui_support.h"
#include "l10n/app_localizations.h"
#include "ui/hosts/host_form_screen.h"
#include "ui/import/import_flows.h"
#include "ui/kit/segmented_button.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Drives the import of a single private key through the real widgets, from the button on the host
// form to the key store. The fixture opens a new host form set to key login; a helper then walks
// through the explaining dialog and the file chooser, and the tests answer the passphrase dialogs
// that follow. Results are read in three places that have to agree: the snack bar, the stored keys
// and the form's key list. The last test calls the import flow directly and takes the key from its
// task.
const QString kPassphrase = QStringLiteral("correct horse");
const QString kFixtures = QStringLiteral(OSTREL_IMPORT_DATA);

class KeyImportTest : public ::testing::Test {
protected:
    // The state has to exist before the window, which is built on a reference to it. A fatal
    // failure in here makes GoogleTest skip the test body, so the tests use form without checking
    // it.
    void SetUp() override {
        state = loadState(dir);
        window = std::make_unique<OstrelApp>(*state);
        window->resize(900, 700);
        window->show();
        settle();
        chooseAddEntry(*window, "manual");
        form = qobject_cast<HostFormScreen*>(window->navigator()->top());
        ASSERT_NE(form, nullptr);
        auto* method = form->findChild<SegmentedButton*>(QStringLiteral("method"));
        // The segment is found by the enum's numeric value, so the order of the segments on the
        // form has to follow AuthMethod.
        clickOn(method->segment(static_cast<int>(AuthMethod::key)));
        settle();
    }
    // The window goes first, while the state it refers to is still alive, and settle() runs before
    // the state is destroyed.
    void TearDown() override {
        window.reset();
        settle();
    }

    // "Import key file" on the form, "Choose file" in the dialog, the file in the chooser.
    void importFromForm(const QString& path) {
        auto* button = form->findChild<QToolButton*>(QStringLiteral("importKey"));
        // An ASSERT in a helper leaves only the helper; the calling test goes on and fails at its
        // next wait.
        ASSERT_TRUE(button && button->isVisible());
        clickOn(button);
        QDialog* dialog = waitForDialog(QStringLiteral("importKeyDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Import key file"));
        EXPECT_TRUE(visibleTexts(*dialog).contains(texts().importKeyText()));
        clickOn(findButton(*dialog, QStringLiteral("Choose file")));
        pickInFileChooser(path);
    }

    QComboBox* keyChoice() const { return form->findChild<QComboBox*>(QStringLiteral("key")); }

    // Members are destroyed in reverse order, so the folder outlives the state loaded from it, and
    // the state outlives the window.
    TempDir dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<OstrelApp> window;
    // Not owned here: the screen belongs to the window and must not be used once TearDown has
    // reset it.
    HostFormScreen* form = nullptr;
};

}  // namespace

TEST_F(KeyImportTest, WrongPassphrasesAskAgainUntilCancelledThenTheRightOneImports) {
    const QString ppk = kFixtures + QStringLiteral("/ppk3-ed25519-enc-id.ppk");
    importFromForm(ppk);
    // A QPointer turns null when its dialog is deleted, so it can still be passed as the previous
    // dialog later without dangling.
    QPointer<QDialog> asked = nextPassphraseDialog();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->windowTitle(), QStringLiteral("Passphrase for ppk3-ed25519-enc-id.ppk"));
    EXPECT_FALSE(wrongLineShown(asked));
    for (int attempt = 0; attempt < 3; ++attempt) {
        answerPassphrase(asked, QStringLiteral("wrong %1").arg(attempt));
        // Each wrong answer brings a new dialog, not the old one again. Passing the old one keeps
        // the helper from returning it while it is still visible. Three wrong tries lead to a
        // fourth dialog, which is the one cancelled below.
        QPointer<QDialog> again = nextPassphraseDialog(asked);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(wrongLineShown(again));
        asked = again;
    }
    clickOn(findButton(*asked, QStringLiteral("Cancel")));
    settle();
    EXPECT_TRUE(state->keys().keys().empty());
    EXPECT_EQ(keyChoice()->currentIndex(), -1);
    // Cancelling is no error: no key is stored, none is chosen and no message appears.
    EXPECT_TRUE(snackText(*window).isEmpty());

    importFromForm(ppk);
    asked = nextPassphraseDialog(asked);
    ASSERT_NE(asked, nullptr);
    answerPassphrase(asked, kPassphrase);
    ASSERT_TRUE(waitUntil([&] {
        return snackText(*window) == QStringLiteral("Key ppk3-ed25519-enc-id imported");
    })) << snackText(*window).toStdString();
    ASSERT_EQ(state->keys().keys().size(), 1u);
    const ImportedKey key = state->keys().keys().front();
    EXPECT_EQ(key.name, QStringLiteral("ppk3-ed25519-enc-id"));  // ".ppk" left off
    // The entry carries the key's id as its data; the text with name and type is only for show.
    EXPECT_EQ(keyChoice()->currentData().toString(), key.id);
    EXPECT_EQ(keyChoice()->currentText(), QStringLiteral("ppk3-ed25519-enc-id (ssh-ed25519)"));

    // The same key from its OpenSSH file: the stored one, chosen again, nothing added.
    const QPointer<SnackBar> before = shownSnackBar(*window);
    importFromForm(kFixtures + QStringLiteral("/ossh-ed25519-enc"));
    asked = nextPassphraseDialog(asked);
    ASSERT_NE(asked, nullptr);
    answerPassphrase(asked, kPassphrase);
    // The expected text equals that of the first import, so waiting for the text alone could
    // succeed at once on the old bar. The bar must also be a different object. It names the stored
    // key, not the file just picked.
    ASSERT_TRUE(waitUntil([&] {
        SnackBar* bar = shownSnackBar(*window);
        return bar && bar != before && bar->text() == QStringLiteral("Key ppk3-ed25519-enc-id imported");
    }));
    EXPECT_EQ(state->keys().keys().size(), 1u);
    EXPECT_EQ(keyChoice()->count(), 1);
}

TEST_F(KeyImportTest, AFileThatCannotBeReadSaysWhyWithoutItsContent) {
    importFromForm(kFixtures + QStringLiteral("/ppk3-dsa.ppk"));
    ASSERT_TRUE(waitUntil([&] { return !snackText(*window).isEmpty(); }));
    const QString shown = snackText(*window);
    EXPECT_EQ(shown, QStringLiteral("Cannot read the key: Unsupported key file: key type ssh-dss"));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("key import failed: Unsupported key file: key type ssh-dss")));
    const QString content = QString::fromStdString(readFile(kFixtures + QStringLiteral("/ppk3-dsa.ppk")));
    // The first section() keeps what follows the header, which starts with the line count; the
    // second takes the line after it. From "Private-Lines: 1", a newline and "abc" this gives
    // "abc".
    const QString privateLine = content.section(QStringLiteral("Private-Lines: "), 1).section(u'\n', 1, 1);
    // contains() is true for an empty string, so an empty line here would make the checks below
    // fail for the wrong reason.
    ASSERT_FALSE(privateLine.isEmpty());
    EXPECT_FALSE(shown.contains(privateLine));
    EXPECT_FALSE(logText().contains(privateLine));
    EXPECT_TRUE(state->keys().keys().empty());
}

TEST_F(KeyImportTest, CancelInTheFirstDialogOpensNoChooser) {
    auto* button = form->findChild<QToolButton*>(QStringLiteral("importKey"));
    clickOn(button);
    QDialog* dialog = waitForDialog(QStringLiteral("importKeyDialog"));
    ASSERT_NE(dialog, nullptr);
    screenshots(*state, *dialog, QStringLiteral("import-key-dialog"));
    clickOn(findButton(*dialog, QStringLiteral("Cancel")));
    settle();
    // topLevelWidgets() lists hidden widgets as well, so only a visible chooser counts.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QFileDialog*>(widget) && widget->isVisible());
}

// The flow the key list of the settings calls.
TEST_F(KeyImportTest, PickAndImportKeyGivesTheKeyBack) {
    // The flow must open its dialog without being waited for, because the test has to answer the
    // dialogs first. The task is kept in a variable and its result is collected once the file is
    // picked.
    Task<std::optional<ImportedKey>> picking = pickAndImportKey(form, *state);
    QDialog* dialog = waitForDialog(QStringLiteral("importKeyDialog"));
    ASSERT_NE(dialog, nullptr);
    clickOn(findButton(*dialog, QStringLiteral("Choose file")));
    pickInFileChooser(kFixtures + QStringLiteral("/ossh-ed25519"));
    const std::optional<ImportedKey> key = waitFor(picking);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->name, QStringLiteral("ossh-ed25519"));
    EXPECT_EQ(state->keys().keys().size(), 1u);
}
