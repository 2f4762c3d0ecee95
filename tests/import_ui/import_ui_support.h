#pragma once

// The import screens driven as a user does: a home folder of our own with ~/.ssh in it,
// key files made by ssh-keygen, the add sheet's entries, the preview and the passphrase
// dialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include "core/keys/key_store.h"
#include "support/gui_support.h"
#include "support/run_process.h"
#include "ui/hosts/hosts_screen.h"
#include "ui/import/import_preview.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/ostrel_app.h"

namespace ostrel::test {

// An environment variable set for the life of the object, then put back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value.toUtf8());
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// A home folder with an empty ~/.ssh, in use as $HOME (and "tester" as $USER) meanwhile.
class ImportHome {
public:
    ImportHome()
        : home_("HOME", dir.path()), user_("USER", QStringLiteral("tester")) {
        QDir(dir.path()).mkpath(QStringLiteral(".ssh"));
    }
    QString ssh(const QString& name) const { return dir.file(QStringLiteral(".ssh/") + name); }
    void writeConfig(const QString& text) const { writeFile(ssh(QStringLiteral("config")), text.toStdString()); }

    // A new Ed25519 key file in ~/.ssh; gives its "SHA256:…" fingerprint.
    QString makeKey(const QString& name, const QString& passphrase) const {
        const ProcessResult made = runProcess(
            QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                           QStringLiteral("-N"), passphrase, QStringLiteral("-C"), name,
                                           QStringLiteral("-f"), ssh(name)});
        EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
        const ProcessResult listed = runProcess(QStringLiteral("ssh-keygen"),
                                                {QStringLiteral("-lf"), ssh(name) + QStringLiteral(".pub")});
        return listed.out.section(u' ', 1, 1);
    }
    QString publicLine(const QString& name) const {
        return QString::fromStdString(readFile(ssh(name) + QStringLiteral(".pub"))).trimmed();
    }

    TempDir dir;

private:
    ScopedEnv home_;
    ScopedEnv user_;
};

inline BottomSheet* openAddSheet(OstrelApp& window) {
    clickOn(window.hostsScreen()->findChild<QPushButton*>(QStringLiteral("addServer")));
    settle();
    return window.findChild<BottomSheet*>();
}

// The add sheet's entry with that result word, clicked.
inline void chooseAddEntry(OstrelApp& window, const char* result) {
    BottomSheet* sheet = openAddSheet(window);
    ASSERT_NE(sheet, nullptr);
    auto* entry = sheet->findChild<ListTile*>(QString::fromLatin1(result));
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry, Qt::LeftButton);
    settle();
}

inline ImportPreview* waitForPreview(OstrelApp& window) {
    ImportPreview* preview = nullptr;
    waitUntil([&] { return (preview = qobject_cast<ImportPreview*>(window.navigator()->top())) != nullptr; });
    return preview;
}

// The row of the preview whose title is `alias`.
inline ListTile* previewRow(ImportPreview& preview, const QString& alias) {
    for (ListTile* row : preview.findChildren<ListTile*>(QStringLiteral("serverRow")))
        if (row->titleLabel()->text() == alias) return row;
    return nullptr;
}

// The texts of a preview row, title first.
inline QStringList rowTexts(ListTile* row) {
    QStringList lines{row->titleLabel()->text()};
    for (QLabel* label : row->findChildren<QLabel*>())
        if (label != row->titleLabel() && label != row->subtitleLabel() && label->isVisibleTo(row) &&
            !label->text().isEmpty())
            lines << label->text();
    return lines;
}

// The next passphrase dialog that shows (not `previous`), or nullptr.
inline QDialog* nextPassphraseDialog(const QPointer<QDialog>& previous = {}) {
    QDialog* found = nullptr;
    waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog != previous && dialog->isVisible() &&
                dialog->objectName() == QStringLiteral("passphraseDialog")) {
                found = dialog;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Types `passphrase` into the dialog's field and presses Enter there.
inline void answerPassphrase(QDialog* dialog, const QString& passphrase) {
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("passphrase"));
    ASSERT_NE(field, nullptr);
    replaceText(field, passphrase);
    ASSERT_EQ(QApplication::focusWidget(), field);
    pressKey(Qt::Key_Return);
    settle();
}

inline bool wrongLineShown(QDialog* dialog) {
    auto* wrong = dialog->findChild<QLabel*>(QStringLiteral("wrongPassphrase"));
    return wrong && wrong->isVisibleTo(dialog) && wrong->text() == QStringLiteral("Wrong passphrase");
}

inline SnackBar* shownSnackBar(QWidget& window) {
    for (SnackBar* bar : window.findChildren<SnackBar*>())
        if (bar->isVisible()) return bar;
    return nullptr;
}

inline QString snackText(QWidget& window) {
    SnackBar* bar = shownSnackBar(window);
    return bar ? bar->text() : QString();
}

inline HostPtr hostNamed(AppState& state, const QString& name) {
    for (const HostPtr& host : state.hosts())
        if (host->name == name) return host;
    return nullptr;
}

// The file chooser, once it shows: the path typed into its name field and Enter pressed.
inline void pickInFileChooser(const QString& path) {
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                chooser = dialog;
        return chooser != nullptr;
    }));
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    replaceText(name, path);
    pressKey(Qt::Key_Return);
    settle();
}

}  // namespace ostrel::test
