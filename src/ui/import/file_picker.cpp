#include "ui/import/file_picker.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <memory>
#include <optional>

namespace ostrel {

namespace {

// Finishes with the chosen path when the dialog closes; fails with BrokenPromise when it
// is destroyed unanswered (only the dialog holds the promise).
Task<std::optional<QString>> run(QFileDialog* dialog) {
    Promise<std::optional<QString>> promise;
    auto picked = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [picked](const QString& path) { *picked = path; });
    QObject::connect(dialog, &QDialog::finished, dialog, [promise, picked](int result) {
        promise.resolve(result == QDialog::Accepted ? *picked : std::nullopt);
    });
    dialog->open();
    return promise.task();
}

}  // namespace

Task<PickedFile> pickFile(QPointer<QWidget> context, QString title) {
    // Qt falls back to its own dialog when the portal cannot show one, so only a process
    // without widgets, or a screen that is gone, has none.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        co_return PickedFile{std::nullopt, QStringLiteral("no widget application")};
    if (!context) co_return PickedFile{std::nullopt, QStringLiteral("no window")};

    auto* dialog = new QFileDialog(context->window(), title, QDir::homePath());
    dialog->setObjectName(QStringLiteral("fileChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Key files live in the hidden ~/.ssh.
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    try {
        Task<std::optional<QString>> choosing = run(dialog);
        std::optional<QString> path = co_await choosing;
        co_return PickedFile{std::move(path), {}};
    } catch (const BrokenPromise&) {
        co_return PickedFile{};  // its window went away
    }
}

}  // namespace ostrel
