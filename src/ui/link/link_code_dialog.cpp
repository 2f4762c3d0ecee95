/*
 * Asks for a link code, fetches the offer behind it from the relay and passes offer and secrets to
 * offerScreen. enterLinkCode() builds the dialog and waits for its answer, while "Next" starts
 * fetchOffer() as a detached task that fills a shared slot and then accepts the dialog. As that
 * task runs apart from the dialog, it holds the widgets by guarded pointers and checks them again
 * after its wait.
 */
#include "ui/link/link_code_dialog.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "core/link/describe_link_error.h"
#include "core/relay/relay_box.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_crypto.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/style.h"
#include "ui/kit/text_field.h"
#include "ui/link/device_link_flow.h"

namespace ostrel {

namespace {

// Room for a code typed with spaces or dashes between every symbol, and no more.
constexpr int kMaxTypedLength = 40;

struct FetchedOffer {
    DeviceOffer offer;
    LinkSecrets secrets;
};

// "Next": the code, then the offer behind it. Closes the dialog once the offer is open.
Task<void> fetchOffer(QPointer<ModalDialog> dialog, QPointer<TextField> field,
                      QPointer<QPushButton> next, AppState* state, Clock* clock,
                      std::shared_ptr<std::optional<FetchedOffer>> fetched) {
    // The disabled button doubles as the mark of a running fetch, so a second start does nothing.
    if (!dialog || !field || !next || !next->isEnabled()) co_return;
    const std::optional<std::string> code = normalizeLinkCode(field->text().toStdString());
    if (!code) {
        field->setErrorText(texts().linkCodeInvalid());
        co_return;
    }
    field->setErrorText({});
    next->setEnabled(false);
    std::exception_ptr failure;
    try {
        LinkSecrets secrets(*code);
        const RelayBox box(state->settings().values().relayUrl, *clock);
        Task<std::string> fetching = box.offer(secrets);
        const std::string sealed = co_await fetching;
        // The secrets that asked the relay for the offer also open it.
        DeviceOffer offer = DeviceOffer::open(secrets, sealed);
        *fetched = FetchedOffer{std::move(offer), std::move(secrets)};
    } catch (...) {
        failure = std::current_exception();
    }
    // The dialog may have been closed during the wait; the error is kept in a variable so that
    // this check comes before any use of the widgets.
    if (!dialog || !field || !next) co_return;
    next->setEnabled(true);
    if (failure) {
        Diag::write(QStringLiteral("link code: ") + errorMessage(failure));
        field->setErrorText(describeLinkError(texts(), failure));
        co_return;
    }
    // The slot is already filled here, so enterLinkCode() finds the offer when its wait on the
    // dialog ends.
    dialog->done(QDialog::Accepted);
}

}  // namespace

Task<void> enterLinkCode(QPointer<QWidget> context, AppState& state, Clock& clock) {
    if (!context) co_return;
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(context, l10n.sendServersTitle());
    dialog->setObjectName(QStringLiteral("linkCodeDialog"));
    dialog->setDialogWidth(440);
    auto* field = new TextField(l10n.linkCodeLabel(), dialog);
    field->setObjectName(QStringLiteral("linkCodeField"));
    QLineEdit* edit = field->lineEdit();
    edit->setMaxLength(kMaxTypedLength);
    edit->setPlaceholderText(QStringLiteral("ABCD-EFGH-JKMN"));
    edit->setFont(monoFont(16));
    // Codes are shown in capitals; what is typed is shown the same way.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text) return;
        // setText() moves the cursor to the end. With "c" typed between B and D of "ABD" the
        // cursor is at 3 and would jump to 4. It does not emit textEdited, so this handler is not
        // entered again.
        const int cursor = edit->cursorPosition();
        edit->setText(upper);
        edit->setCursorPosition(cursor);
    });
    dialog->contentLayout()->addWidget(field);

    // Shared, because a detached fetch may still write its result after this function has
    // returned.
    auto fetched = std::make_shared<std::optional<FetchedOffer>>();
    QPointer<ModalDialog> dialogGuard(dialog);
    QPointer<TextField> fieldGuard(field);
    AppState* statePointer = &state;
    Clock* clockPointer = &clock;
    dialog->addButton(l10n.cancel(), QDialog::Rejected);
    // addButton() takes the callback before it gives back the button, so the callback reads the
    // button from a holder that is filled right afterwards.
    auto nextGuard = std::make_shared<QPointer<QPushButton>>();
    const auto goOn = [dialogGuard, fieldGuard, nextGuard, statePointer, clockPointer, fetched] {
        fetchOffer(dialogGuard, fieldGuard, *nextGuard, statePointer, clockPointer, fetched).detach();
    };
    QPushButton* next = dialog->addButton(l10n.nextAction(), goOn);
    *nextGuard = next;
    next->setObjectName(QStringLiteral("linkCodeNext"));
    next->setDefault(true);
    QObject::connect(edit, &QLineEdit::returnPressed, next, [next] { next->click(); });
    // An error belongs to the text that caused it, so the next edit clears it.
    QObject::connect(edit, &QLineEdit::textEdited, field, [field] { field->setErrorText({}); });
    edit->setFocus();

    int answer = QDialog::Rejected;
    try {
        Task<int> running = dialog->run();
        answer = co_await running;
    } catch (const BrokenPromise&) {
        co_return;
    }
    // The context is checked again because it may have gone while the dialog was open.
    if (answer != QDialog::Accepted || !*fetched || !context) co_return;
    // The code was typed in this app, so the offer does not count as coming from outside.
    offerScreen(context, state, (*fetched)->offer, (*fetched)->secrets, false);
}

}  // namespace ostrel
