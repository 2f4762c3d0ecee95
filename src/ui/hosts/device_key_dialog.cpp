#include "ui/hosts/device_key_dialog.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "app/app_state.h"
#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"

namespace ostrel {

Task<void> showDeviceKey(QPointer<QWidget> context, AppState& state) {
    if (!context) co_return;
    const AppLocalizations& l10n = texts();
    const QString line = state.devicePublicKey();
    auto* dialog = new ModalDialog(context, l10n.deviceKeyTitle());
    dialog->setObjectName(QStringLiteral("deviceKeyDialog"));
    dialog->setDialogWidth(520);
    dialog->setBodyText(l10n.deviceKeyText());
    // The key line in a box of its own, so where it starts and ends is plain to see.
    auto* box = new QFrame(dialog);
    setStyleKind(box, "card");
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(14, 10, 14, 10);
    auto* key = new SelectableText(line, monoFont(12), box);
    key->setObjectName(QStringLiteral("deviceKey"));
    boxLayout->addWidget(key);
    dialog->contentLayout()->addWidget(box);
    auto* storage = plainLabel(
        l10n.privateKeyStorage(keyStorageText(l10n, state.deviceKey().storage())), dialog, true);
    storage->setFont(scaledFont(storage->font(), 0.9));
    setStyleRole(storage, "secondary");
    dialog->contentLayout()->addWidget(storage);
    // Looking at the key is reason enough to open the dialog: it can be left without copying.
    dialog->addButton(l10n.closeAction(), QDialog::Rejected);
    dialog->addButton(l10n.copyAction(), QDialog::Accepted)->setDefault(true);

    int answer = QDialog::Rejected;
    try {
        answer = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return;
    }
    if (answer != QDialog::Accepted) co_return;
    QGuiApplication::clipboard()->setText(line);
    if (context) showSnackBar(context, texts().copied(), std::chrono::seconds(1));
}

}  // namespace ostrel
