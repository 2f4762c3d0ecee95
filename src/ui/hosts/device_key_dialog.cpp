#include "ui/hosts/device_key_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "app/app_state.h"
#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/widgets.h"

namespace ostrel {

Task<void> showDeviceKey(QPointer<QWidget> context, AppState& state) {
    if (!context) co_return;
    const AppLocalizations& l10n = texts();
    const QString line = state.devicePublicKey();
    auto* dialog = new ModalDialog(context, l10n.deviceKeyTitle());
    dialog->setObjectName(QStringLiteral("deviceKeyDialog"));
    dialog->setDialogWidth(520);
    dialog->setBodyText(l10n.deviceKeyText());
    auto* key = new SelectableText(line, monoFont(12), dialog);
    key->setObjectName(QStringLiteral("deviceKey"));
    dialog->contentLayout()->addWidget(key);
    auto* storage = plainLabel(
        l10n.privateKeyStorage(keyStorageText(l10n, state.deviceKey().storage())), dialog, true);
    storage->setFont(scaledFont(storage->font(), 0.9));
    setStyleRole(storage, "secondary");
    dialog->contentLayout()->addWidget(storage);
    dialog->addButton(l10n.copy(), QDialog::Accepted)->setDefault(true);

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
