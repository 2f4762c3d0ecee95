/*
 * Takes a pairing code from text to a saved host. A pasted code is first asked for in a dialog
 * prefilled from the clipboard, then joins the common path, where the confirm flag adds a
 * question. That path sorts out device links, parses, checks the device key, pairs, saves and
 * shows the outcome in a snack bar. Widgets are held through QPointer and tested again after
 * waits, since a window can be destroyed while a coroutine is suspended.
 */
#include "ui/hosts/pairing_flow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/agent_sessions/agent_session_info.h"
#include "core/describe/describe_error.h"
#include "core/diag/diag.h"
#include "core/pairing/pair_with_server.h"
#include "core/pairing/pairing_exchange.h"
#include "core/ssh/ssh_errors.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/pairing_url.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/text_field.h"

namespace ostrel {

namespace {

// A pairing code is a couple of hundred characters; the field takes no novel.
constexpr int kMaxPastedLength = 4096;

DeviceLinkHandler& deviceLinkHandler() {
    static DeviceLinkHandler handler;
    return handler;
}

// The question for a code from outside: what it names, as plain text.
Task<bool> confirmOutsideCode(QPointer<QWidget> context, const PairingUrl& code) {
    const AppLocalizations& l10n = texts();
    // Name, user and addresses come from the code itself, so each goes through plainServerText
    // before it enters the question; the port is a number and needs none. Addresses "a" and "b"
    // read as "a, b".
    QStringList addresses;
    for (const std::string& address : code.addresses)
        addresses << plainServerText(QString::fromStdString(address));
    const QString text = l10n.pairLinkConfirm(plainServerText(QString::fromStdString(code.name)),
                                              plainServerText(QString::fromStdString(code.user)),
                                              addresses.join(QStringLiteral(", ")), code.port);
    return askConfirm(std::move(context), l10n.addServer(), text, l10n.cancel(), l10n.addServer(),
                      QStringLiteral("pairConfirm"));
}

// Rethrows to sort by type: a host key mismatch gets its own wording, and its handler has to stand
// before the catch-all.
QString failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HostKeyMismatch&) {
        return texts().pairingFailed(texts().pairingKeyMismatch());
    } catch (...) {
        return texts().pairingFailed(describeError(texts(), error));
    }
}

}  // namespace

void setDeviceLinkHandler(DeviceLinkHandler handler) {
    deviceLinkHandler() = std::move(handler);
}

Task<void> pairFromText(QPointer<QWidget> context, AppState& state, QString text, bool confirm) {
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QStringLiteral("ostrel://device"))) {
        if (deviceLinkHandler())
            deviceLinkHandler()(context, trimmed, confirm);
        else
            Diag::write(QStringLiteral("device link received; device links are not available yet"));
        co_return;
    }

    std::optional<PairingUrl> code;
    try {
        code = PairingUrl::parse(trimmed.toStdString());
    } catch (...) {
        if (context) showSnackBar(context, describeError(texts(), std::current_exception()));
        co_return;
    }
    if (!context) co_return;
    // A key made up for this run would be installed on the server and then lost.
    if (!state.deviceKeyAvailable()) {
        showSnackBar(context, texts().keyringUnavailable());
        co_return;
    }
    // Comes before the progress dialog and pairWithServer, so a "no" leaves the server
    // uncontacted.
    if (confirm) {
        Task<bool> asked = confirmOutsideCode(context, *code);
        const bool yes = co_await asked;
        if (!yes || !context) co_return;
    }

    QPointer<ProgressDialog> progress = ProgressDialog::open(context, texts().pairingProgress());
    // The exception is kept rather than reported in the catch, so the progress dialog is closed on
    // both outcomes before a message appears.
    std::exception_ptr failure;
    std::optional<Host> paired;
    try {
        paired = co_await pairWithServer(*code, state.deviceKey(), QString::fromLatin1(kPairingDeviceName));
        // The host list is read after pairing has finished, so changes made during that wait are
        // taken into account.
        co_await state.upsert(hostToSaveAfterPairing(state.hosts(), *paired));
    } catch (...) {
        failure = std::current_exception();
    }
    if (progress) progress->finish();
    if (failure) {
        Diag::write(QStringLiteral("pairing failed: ") + errorMessage(failure));
        if (context) showSnackBar(context, failureText(failure));
        co_return;
    }
    Diag::write(QStringLiteral("pairing done"));
    if (context) showSnackBar(context, texts().pairedWith(paired->name));
}

Task<std::optional<QString>> askPairingCode(QPointer<QWidget> context, QString initial) {
    if (!context) co_return std::nullopt;
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(context, l10n.pastePairingCode());
    dialog->setObjectName(QStringLiteral("pasteCodeDialog"));
    dialog->setDialogWidth(520);
    dialog->setBodyText(l10n.pastePairingCodeText());
    auto* field = new TextField(QString(), dialog);
    field->setObjectName(QStringLiteral("pairingCode"));
    field->label()->hide();
    field->lineEdit()->setMaxLength(kMaxPastedLength);
    field->lineEdit()->setPlaceholderText(QStringLiteral("ostrel://pair?…"));
    // Cut before trimming, which bounds the work on a huge clipboard: two spaces followed by 5000
    // letters become 4094 characters.
    field->setText(initial.left(kMaxPastedLength).trimmed());
    dialog->contentLayout()->addWidget(field);
    dialog->addButton(l10n.cancel(), QDialog::Rejected);
    QPushButton* pair = dialog->addButton(l10n.pairAction(), QDialog::Accepted);
    pair->setDefault(true);
    const auto updateButton = [field, pair] { pair->setEnabled(!field->text().trimmed().isEmpty()); };
    QObject::connect(field->lineEdit(), &QLineEdit::textChanged, pair, updateButton);
    // returnPressed does not depend on the button's state, so the check keeps Enter from accepting
    // a blank field.
    QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, dialog, [dialog, pair] {
        if (pair->isEnabled()) dialog->done(QDialog::Accepted);
    });
    // The signal was connected after setText, so the button's first state has to be set by hand.
    updateButton();
    field->lineEdit()->setFocus();

    int answer = QDialog::Rejected;
    QString text;
    // Copies the text while the dialog finishes, so the field is not touched after run()
    // completes.
    QObject::connect(dialog, &QDialog::finished, dialog, [&text, field] { text = field->text(); });
    // A dialog destroyed without an answer breaks the promise, and that counts as a cancel.
    try {
        answer = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return std::nullopt;
    }
    if (answer != QDialog::Accepted || !context) co_return std::nullopt;
    co_return text;
}

ListTile* addPasteEntry(BottomSheet& sheet) {
    const AppLocalizations& l10n = texts();
    ListTile* entry = sheet.addEntry(IconKind::paste, l10n.pastePairingCode(), QString(),
                                     QStringLiteral("paste"));
    auto* help = new IconButton(IconKind::help, l10n.agentHelpLink(), entry);
    help->setObjectName(QStringLiteral("pasteHelp"));
    QObject::connect(help, &QToolButton::clicked, &sheet,
                     [sheet = QPointer<BottomSheet>(&sheet)] {
                         if (sheet) sheet->finish(QStringLiteral("help"));
                     });
    entry->setTrailing(help);
    return entry;
}

Task<void> pastePairingCode(QPointer<QWidget> context, AppState& state) {
    const QString clipboard = QGuiApplication::clipboard()->text();
    Task<std::optional<QString>> asked = askPairingCode(context, clipboard);
    const std::optional<QString> text = co_await asked;
    if (!text || !context) co_return;
    // The user has just accepted this text in the dialog, so no second question is asked.
    co_await pairFromText(context, state, *text, false);
}

}  // namespace ostrel
