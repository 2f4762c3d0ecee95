/*
 * Asks for a passphrase in a modal dialog and returns it from a coroutine. The text is copied out
 * of the field at the moment of acceptance, because the dialog and its field may no longer exist
 * when the coroutine goes on.
 */
#include "ui/import/passphrase_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "core/files/shown_text.h"
#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"

namespace ostrel {

Task<std::optional<QString>> askPassphrase(QPointer<QWidget> context, QString fileName,
                                           bool wrongBefore) {
    if (!context) co_return std::nullopt;
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(context, l10n.passphraseFor(shownText(fileName)));
    dialog->setObjectName(QStringLiteral("passphraseDialog"));
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("passphrase"));
    field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));  // "•"
    field->setAccessibleName(l10n.passphraseFor(shownText(fileName)));
    dialog->contentLayout()->addWidget(field);
    if (wrongBefore) {
        auto* wrong = plainLabel(l10n.keyWrongPassphrase(), dialog);
        wrong->setObjectName(QStringLiteral("wrongPassphrase"));
        setStyleRole(wrong, "error");
        dialog->contentLayout()->addWidget(wrong);
    }
    dialog->addButton(l10n.cancel(), QDialog::Rejected);
    QPushButton* ok = dialog->addButton(l10n.ok(), QDialog::Accepted);
    ok->setDefault(true);
    // Enter in the field takes the same way as the OK button, through the accepted signal, so the
    // text is captured in both cases.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    field->setFocus();

    // Taken when the dialog is answered; the field goes with the dialog.
    auto entered = std::make_shared<QString>();
    // The string is shared between this handler and the coroutine, so it outlives the dialog.
    // Clearing the field afterwards leaves no text in it while the dialog closes.
    QObject::connect(dialog, &QDialog::accepted, dialog, [entered, field] {
        *entered = field->text();
        field->clear();
    });
    int result = QDialog::Rejected;
    try {
        result = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return std::nullopt;  // its window went away
    }
    if (result != QDialog::Accepted || !context) co_return std::nullopt;
    // OK on an empty field gives an empty string, which is a different answer from the nothing of
    // a cancel.
    co_return *entered;
}

}  // namespace ostrel
