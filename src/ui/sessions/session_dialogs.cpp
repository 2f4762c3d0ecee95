/*
 * Asks the questions around agent sessions in modal dialogs, each a coroutine that resumes when
 * its dialog closes. The small helpers build fields and buttons, and runDialog shows the dialog,
 * places the focus and turns a broken promise into a rejection. Forms write their result into a
 * shared answer from the accept handler, and the coroutine reads it afterwards. A parent widget
 * that is gone, before or after the wait, gives the same result as a cancel.
 */
#include "ui/sessions/session_dialogs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/agent_sessions/agent_patterns.h"
#include "core/describe/describe_error.h"
#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/style.h"
#include "ui/kit/switch.h"
#include "ui/kit/text_field.h"

namespace ostrel {

namespace {

// The input hints stop on-screen keyboards from capitalizing or completing names and commands,
// which must be kept as typed.
TextField* addField(QVBoxLayout* layout, const QString& label, const QString& hint, const char* name) {
    auto* field = new TextField(label);
    field->lineEdit()->setPlaceholderText(hint);
    field->lineEdit()->setObjectName(QString::fromLatin1(name));
    field->lineEdit()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    layout->addWidget(field);
    return field;
}

SwitchTile* viewOnlyTile(QVBoxLayout* layout) {
    auto* tile = new SwitchTile(texts().viewOnlySwitch());
    tile->setObjectName(QStringLiteral("viewOnly"));
    tile->setVerticalPadding(2);
    layout->addWidget(tile);
    return tile;
}

// The object name is a default that a caller may replace, as the new session dialog does for its
// start button.
QPushButton* confirmButton(ModalDialog* dialog, const QString& text, std::function<void()> onClick) {
    QPushButton* button = dialog->addButton(text, std::move(onClick));
    setStyleKind(button, "filled");
    button->setObjectName(QStringLiteral("confirmButton"));
    return button;
}

// Shows the dialog with the keyboard in `focus` (set once shown: the dialog's own showing
// would move it to the default button).
Task<int> runDialog(ModalDialog* dialog, QWidget* focus = nullptr) {
    try {
        // Started here but awaited below, so that the focus can be moved while the dialog is
        // already on screen.
        Task<int> running = dialog->run();
        if (focus) {
            dialog->activateWindow();
            focus->setFocus();
        }
        co_return co_await running;
    } catch (const BrokenPromise&) {
        // The dialog went away without a result; callers then see an ordinary cancel.
        co_return QDialog::Rejected;
    }
}

}  // namespace

// The parent and host are held by value across the wait, but `state` is a reference and must live
// until the dialog is answered.
Task<std::optional<NewSession>> askNewSession(QPointer<QWidget> context, HostPtr host, AppState& state) {
    if (!context) co_return std::nullopt;
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(context, l10n.newSessionAction());
    dialog->setObjectName(QStringLiteral("newSessionDialog"));
    dialog->setDialogWidth(440);
    QVBoxLayout* layout = dialog->contentLayout();
    TextField* name = addField(layout, l10n.sessionNameLabel(), l10n.sessionNameHint(), "sessionName");
    auto* createDir = new QCheckBox;
    createDir->setObjectName(QStringLiteral("createDir"));
    createDir->setChecked(true);
    layout->addWidget(createDir);
    TextField* command = addField(layout, l10n.runAtStartLabel(), l10n.runAtStartHint(), "sessionCommand");
    auto* saveTemplate = new QCheckBox(l10n.saveAsTemplate());
    saveTemplate->setObjectName(QStringLiteral("saveTemplate"));
    layout->addWidget(saveTemplate);
    TextField* share = addField(layout, l10n.shareWithLabel(), l10n.serverUserHint(), "shareWith");
    SwitchTile* viewOnly = viewOnlyTile(layout);

    // Shared between the accept handler and this coroutine, so the answer can be read without
    // touching the fields once the dialog has closed. It stays empty unless the form is accepted.
    auto answer = std::make_shared<std::optional<NewSession>>();
    // An empty name passes, since a session may be started without one; the same goes for an empty
    // user to share with.
    const auto nameOk = [name] {
        const QString text = name->text().trimmed();
        return text.isEmpty() || isValidSessionName(text);
    };
    const auto shareOk = [share] {
        const QString text = share->text().trimmed();
        return text.isEmpty() || isValidUserName(text);
    };
    const auto accept = [dialog, answer, name, createDir, command, saveTemplate, share, viewOnly, nameOk, shareOk,
                         host, &state] {
        // Tested again here because the Enter handler of the name field looks at the name only,
        // not at the user.
        if (!nameOk() || !shareOk()) return;
        const QString cmd = command->text().trimmed();
        const QString sessionName = name->text().trimmed();
        const QString user = share->text().trimmed();
        // With the name "web" and the box checked, the directory is "~/web" and mkdir is true. An
        // empty name gives neither, although the hidden box may still be checked.
        const bool create = !sessionName.isEmpty() && createDir->isChecked();
        // The box keeps its check when clearing the name hides it, so the name is tested as well.
        if (saveTemplate->isChecked() && !sessionName.isEmpty()) {
            SessionTemplate made{sessionName,
                                 create ? std::optional(QStringLiteral("~/") + sessionName) : std::nullopt,
                                 cmd.isEmpty() ? std::nullopt : std::optional(cmd)};
            // Added to the host object itself before the dialog closes, so the template stays even
            // if the parent widget is gone by the time the answer is read.
            host->templates.push_back(made);
            state.persist().detach();
        }
        NewSession request;
        // Name, directory and user are left unset rather than set to empty text, so "not given"
        // can be told apart.
        if (!sessionName.isEmpty()) request.name = sessionName;
        if (create) request.dir = QStringLiteral("~/") + sessionName;
        request.mkdir = !sessionName.isEmpty() && createDir->isChecked();
        request.cmd = cmd;
        if (!user.isEmpty()) request.shareWith = user;
        request.shareViewOnly = viewOnly->control()->isChecked();
        *answer = request;
        dialog->accept();
    };
    dialog->addButton(l10n.cancel(), QDialog::Rejected);
    QPushButton* start = confirmButton(dialog, l10n.startAction(), accept);
    start->setObjectName(QStringLiteral("startButton"));
    start->setDefault(true);
    // Brings the form in line with its text. An empty name shows no error and leaves Start enabled
    // but hides both boxes; an invalid one shows the error, hides the boxes and disables Start.
    // The view-only switch appears as soon as there is a user, valid or not.
    const auto check = [name, createDir, saveTemplate, share, viewOnly, nameOk, shareOk, dialog, start] {
        const QString text = name->text().trimmed();
        const bool named = !text.isEmpty() && nameOk();
        name->setErrorText(nameOk() ? QString() : texts().sessionNameError());
        createDir->setText(texts().createDirAndStart(text));
        createDir->setVisible(named);
        saveTemplate->setVisible(named);
        share->setErrorText(shareOk() ? QString() : texts().userNameError());
        viewOnly->setVisible(!share->text().trimmed().isEmpty());
        start->setEnabled(nameOk() && shareOk());
        // Rows and error texts come and go above, so the height has to be worked out again.
        dialog->fitToContent();
    };
    // The command field is not watched, as nothing in the form depends on its text.
    for (TextField* field : {name, share})
        QObject::connect(field->lineEdit(), &QLineEdit::textChanged, dialog, check);
    QObject::connect(name->lineEdit(), &QLineEdit::returnPressed, dialog, [nameOk, accept] {
        if (nameOk()) accept();
    });
    // Run once by hand, since no text has changed yet: it hides the optional rows and sets the
    // label of the directory box, which was created without one.
    check();
    const int result = co_await runDialog(dialog, name->lineEdit());
    if (result != QDialog::Accepted || !context) co_return std::nullopt;
    co_return *answer;
}

Task<std::optional<ShareAnswer>> askShareUser(QPointer<QWidget> context, bool handover) {
    if (!context) co_return std::nullopt;
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(context, handover ? l10n.handOverTitle() : l10n.shareTitle());
    dialog->setObjectName(handover ? QStringLiteral("handOverDialog") : QStringLiteral("shareDialog"));
    dialog->setDialogWidth(440);
    dialog->setBodyText(handover ? l10n.handOverText() : l10n.shareText());
    QVBoxLayout* layout = dialog->contentLayout();
    TextField* user = addField(layout, l10n.serverUserLabel(), l10n.serverUserHint(), "serverUser");
    // A handover has no view-only choice; the null pointer makes the answer's `viewOnly` false in
    // the accept handler.
    SwitchTile* viewOnly = handover ? nullptr : viewOnlyTile(layout);
    auto answer = std::make_shared<std::optional<ShareAnswer>>();
    const auto valid = [user] { return isValidUserName(user->text().trimmed()); };
    const auto accept = [dialog, answer, user, viewOnly, valid] {
        // Enter in the field calls this directly, past the disabled button, so the check can't be
        // left to the button.
        if (!valid()) return;
        *answer = ShareAnswer{user->text().trimmed(), viewOnly && viewOnly->control()->isChecked()};
        dialog->accept();
    };
    dialog->addButton(l10n.cancel(), QDialog::Rejected);
    QPushButton* confirm = confirmButton(dialog, handover ? l10n.handOverConfirm() : l10n.shareConfirm(), accept);
    confirm->setDefault(true);
    // Nothing is typed yet; from here on each text change decides whether the button is enabled.
    confirm->setEnabled(false);
    QObject::connect(user->lineEdit(), &QLineEdit::textChanged, dialog, [confirm, valid] { confirm->setEnabled(valid()); });
    QObject::connect(user->lineEdit(), &QLineEdit::returnPressed, dialog, accept);
    const int result = co_await runDialog(dialog, user->lineEdit());
    if (result != QDialog::Accepted || !context) co_return std::nullopt;
    co_return *answer;
}

Task<bool> confirmEndSession(QPointer<QWidget> context, AgentSessionInfo info) {
    if (!context) co_return false;
    const AppLocalizations& l10n = texts();
    // An unnamed session is shown with its id, so that the user can tell which of several would
    // end.
    const QString name = info.name.isEmpty() ? l10n.unnamedSession() + u' ' + plainServerText(info.id) : info.name;
    auto* dialog = new ModalDialog(context, l10n.endSessionTitle(name));
    dialog->setObjectName(QStringLiteral("endSessionDialog"));
    dialog->setBodyText(l10n.endSessionText());
    QPushButton* cancel = dialog->addButton(l10n.cancel(), QDialog::Rejected);
    confirmButton(dialog, l10n.endSession(), [dialog] { dialog->accept(); });
    // Ending deletes the history: Enter answers Cancel.
    cancel->setDefault(true);
    // Cancel gets the focus as well as the default role, so neither Enter nor Space ends the
    // session by accident.
    const int result = co_await runDialog(dialog, cancel);
    // An accepted answer counts only while the parent widget still exists.
    co_return result == QDialog::Accepted && context;
}

Task<bool> confirmDeleteTemplate(QPointer<QWidget> context, QString name) {
    if (!context) co_return false;
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(context, l10n.deleteTemplateTitle(name));
    dialog->setObjectName(QStringLiteral("deleteTemplateDialog"));
    QPushButton* cancel = dialog->addButton(l10n.cancel(), QDialog::Rejected);
    confirmButton(dialog, l10n.deleteAction(), [dialog] { dialog->accept(); });
    // As when ending a session, a stray Enter keeps the template.
    cancel->setDefault(true);
    const int result = co_await runDialog(dialog, cancel);
    co_return result == QDialog::Accepted && context;
}

// The error is taken by value, which keeps the exception alive for as long as the coroutine runs.
Task<void> tellControlFailure(QPointer<QWidget> context, std::exception_ptr error) {
    if (!context) co_return;
    auto* dialog = new ModalDialog(context, QString());
    dialog->setObjectName(QStringLiteral("sessionControlFailed"));
    dialog->setBodyText(describeError(texts(), error));
    dialog->addButton(texts().ok(), QDialog::Accepted)->setDefault(true);
    // The result is dropped: there is nothing to decide, and closing the dialog in any way ends
    // the wait.
    co_await runDialog(dialog);
}

}  // namespace ostrel
