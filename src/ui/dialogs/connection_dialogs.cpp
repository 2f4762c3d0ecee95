/*
 * Puts a connection's questions to the user as coroutines that suspend while a modal dialog is
 * open and resume with the answer. Each question builds a Prompt, whose run() opens it and turns
 * its finished signal into a task result; a dialog destroyed unanswered arrives as BrokenPromise
 * and counts as a refusal. The screen is held as a QPointer and tested again after the answer,
 * because it can be destroyed while the dialog is open. askMissingPasswords repeats askPassword
 * over a host and its jump hosts, and trustCallbackFor wraps askTrust for a later call.
 */
#include "ui/dialogs/connection_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app_state.h"
#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

// A modal dialog with a text, optional field, and two buttons; only its buttons (or
// Escape, which counts as the first) close it.
class Prompt : public QDialog {
public:
    Prompt(QWidget* parent, const QString& title, const QString& text, const QString& rejectText,
           const QString& acceptText)
        : QDialog(parent) {
        setWindowTitle(title);
        setModal(true);
        setMinimumWidth(440);
        auto* layout = new QVBoxLayout(this);
        layout->setSpacing(12);
        auto* heading = new QLabel(title, this);
        QFont font = heading->font();
        font.setPointSizeF(font.pointSizeF() * 1.3);
        font.setWeight(QFont::DemiBold);
        heading->setFont(font);
        heading->setTextFormat(Qt::PlainText);
        body_ = new QLabel(text, this);
        body_->setTextFormat(Qt::PlainText);  // labels and fingerprints come from servers
        body_->setWordWrap(true);
        body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(heading);
        layout->addWidget(body_);
        fieldArea_ = new QVBoxLayout;
        layout->addLayout(fieldArea_);
        buttons_ = new QDialogButtonBox(this);
        rejectButton_ = buttons_->addButton(rejectText, QDialogButtonBox::RejectRole);
        acceptButton_ = buttons_->addButton(acceptText, QDialogButtonBox::AcceptRole);
        acceptButton_->setDefault(true);
        connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons_);
    }

    QVBoxLayout* fieldArea() { return fieldArea_; }

    // Shows the dialog and finishes with its result; a dialog that goes away unanswered
    // (its window closed) counts as rejected.
    Task<int> run() {
        // The finished handler keeps a copy of the promise, so a dialog destroyed without
        // finishing drops it and the awaiting caller gets BrokenPromise. This function is no
        // coroutine: the dialog opens on the call itself, before anything is awaited.
        Promise<int> promise;
        connect(this, &QDialog::finished, this, [promise](int result) { promise.resolve(result); });
        // The dialog deletes itself once closed, so callers never delete it and have to take what
        // they need from its widgets before then.
        setAttribute(Qt::WA_DeleteOnClose);
        open();
        return promise.task();
    }

private:
    QLabel* body_;
    QVBoxLayout* fieldArea_;
    QDialogButtonBox* buttons_;
    QPushButton* rejectButton_;
    QPushButton* acceptButton_;
};

QWidget* windowOf(const QPointer<QWidget>& context) {
    return context ? context->window() : nullptr;
}

// Fits the plain yes or no of askTrust to the optional answer of a TrustCallback; a result from
// here always holds a value.
Task<std::optional<bool>> asAnswer(Task<bool> question) {
    co_return co_await question;
}

}  // namespace

Task<bool> askTrust(QPointer<QWidget> context, QString keyType, QString fingerprint,
                    QString label) {
    if (!context) co_return false;
    const AppLocalizations& l10n = texts();
    auto* dialog =
        new Prompt(windowOf(context), l10n.trustTitle(),
                   l10n.trustBody(label, keyType, fingerprint), l10n.cancel(), l10n.trustAction());
    dialog->setObjectName(QStringLiteral("trustDialog"));
    int result = QDialog::Rejected;
    try {
        result = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return false;  // its window went away
    }
    // Accepting counts only while the screen still exists; otherwise the key is answered as not
    // trusted.
    co_return result == QDialog::Accepted&& context;
}

Task<std::optional<QString>> askPassword(QPointer<QWidget> context, HostPtr host, bool rejected) {
    if (!context) co_return std::nullopt;
    const AppLocalizations& l10n = texts();
    auto* dialog = new Prompt(
        windowOf(context), rejected ? l10n.passwordRejectedTitle() : l10n.passwordTitle(),
        rejected ? l10n.passwordRejected(host->user) : l10n.passwordPrompt(host->user, host->name),
        l10n.cancel(), l10n.connectAction());
    dialog->setObjectName(QStringLiteral("passwordDialog"));
    auto* fieldLabel = new QLabel(l10n.passwordTitle(), dialog);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("password"));
    field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));  // "•"
    fieldLabel->setBuddy(field);
    dialog->fieldArea()->addWidget(fieldLabel);
    dialog->fieldArea()->addWidget(field);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    field->setFocus();

    QPointer<QLineEdit> guard(field);
    QString entered;
    // Closing deletes the field along with the dialog, so the text is copied on acceptance into
    // entered, which lives in this coroutine's frame across the await.
    QObject::connect(dialog, &QDialog::accepted, dialog, [&entered, guard] {
        if (guard) entered = guard->text();
    });
    int result = QDialog::Rejected;
    try {
        result = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return std::nullopt;
    }
    // Only an empty text counts as no password; one made of spaces is returned as typed.
    if (result != QDialog::Accepted || entered.isEmpty() || !context) co_return std::nullopt;
    co_return entered;
}

// The state is a plain reference used after several awaits, so it has to outlive the returned
// task.
Task<void> askMissingPasswords(QPointer<QWidget> context, AppState& state, HostPtr host) {
    // Reversed and with the host itself appended, a chain of B then A is asked as A, B, host.
    std::vector<HostPtr> hosts = state.jumpChain(*host);
    std::reverse(hosts.begin(), hosts.end());  // the farthest jump host first
    hosts.push_back(host);
    for (const HostPtr& each : hosts) {
        if (each->auth != AuthMethod::password) continue;
        const std::optional<QString> saved =
            co_await state.secrets().read(QStringLiteral("pw_") + each->id);
        // A password already stored, even an empty one, is not asked for again.
        if (saved) continue;
        if (!context) co_return;
        const std::optional<QString> entered = co_await askPassword(context, each, false);
        // Cancelling skips this host only; the loop goes on to the next one.
        if (entered) co_await state.upsert(each, *entered);
    }
}

TrustCallback trustCallbackFor(QPointer<QWidget> context, QString hostName) {
    // The callback holds its own copies of context and hostName, so it can run long after this
    // function has returned.
    return [context, hostName](QString keyType, QString fingerprint, QString label, QString) {
        return asAnswer(
            askTrust(context, keyType, fingerprint, label.isEmpty() ? hostName : label));
    };
}

}  // namespace ostrel
