/*
 * Asks for the PIN in a modal dialog and answers true only when the entry widget reports success;
 * a missing parent, a cancel or a broken promise from the dialog's run all answer false.
 */
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"
#include "ui/lock/pin_dialogs.h"
#include "ui/lock/pin_entry.h"

namespace ostrel {

Task<bool> showVerifyPinDialog(QPointer<QWidget> context, PinLock& lock) {
    if (!context) co_return false;
    auto* dialog = new ModalDialog(context, texts().verifyPinTitle());
    dialog->setObjectName(QStringLiteral("verifyPinDialog"));
    dialog->setDialogWidth(360);
    QPointer<ModalDialog> alive(dialog);
    auto* entry = new PinEntry(lock, [alive] {
        // Closing waits for the next turn of the event loop, so the entry's callback has returned
        // before its dialog finishes.
        if (alive) QTimer::singleShot(0, alive, [alive] { alive->done(QDialog::Accepted); });
    }, true, dialog);
    dialog->contentLayout()->addWidget(entry);
    dialog->addButton(texts().cancel(), QDialog::Rejected);
    entry->setFocus(Qt::OtherFocusReason);
    int result = QDialog::Rejected;
    try {
        result = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return false;
    }
    co_return result == QDialog::Accepted;
}

}  // namespace ostrel
