/*
 * Builds modal dialogs and turns their outcome into awaitable results. A `ModalDialog` is filled
 * first and then started with `run()`, whose task resolves from the dialog's `finished` signal.
 * `askConfirm` and `askDestructive` share one coroutine and differ only in which button is the
 * default. `ProgressDialog` goes the other way: it ignores the user and ends when code calls
 * `finish()`.
 */
#include "ui/kit/dialogs.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"

namespace ostrel {

namespace {
constexpr int kDefaultWidth = 460;
constexpr int kMaxBodyHeight = 360;
}  // namespace

// The parts are stacked in a fixed order: heading, body text, content, buttons. A null `context`
// is accepted and gives a dialog without a parent.
ModalDialog::ModalDialog(QWidget* context, const QString& title)
    : QDialog(context ? context->window() : nullptr) {
    setWindowTitle(title);
    setModal(true);
    setStyleKind(this, "modal");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    heading_ = new WrappingLabel(title, this);  // a long host name must not be cut off
    heading_->setFont(scaledFont(heading_->font(), 1.45));
    layout->addWidget(heading_);

    // Created without a parent because the scroll area takes ownership of it in `setWidget`. The
    // area starts hidden, so a dialog without text keeps no empty gap; `setBodyText` shows it.
    body_ = plainLabel({}, nullptr, true);
    body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setStyleRole(body_, "secondary");
    bodyArea_ = plainScrollArea(body_, this);
    bodyArea_->hide();
    layout->addWidget(bodyArea_);

    content_ = new QVBoxLayout;
    content_->setSpacing(12);
    layout->addLayout(content_);

    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(8);
    // The leading stretch pushes the buttons to the right, in the order they are added.
    buttons_->addStretch(1);
    layout->addSpacing(4);
    layout->addLayout(buttons_);
    setDialogWidth(kDefaultWidth);
}

void ModalDialog::setDialogWidth(int width) {
    setFixedWidth(width);
}

void ModalDialog::setBodyText(const QString& text) {
    body_->setText(text);
    bodyArea_->setVisible(!text.isEmpty());
}

// Fitting waits until the dialog is shown because callers add text, fields and buttons after
// construction. It runs before the base handler, so the dialog has its final height from the
// start.
void ModalDialog::showEvent(QShowEvent* event) {
    fitToContent();
    QDialog::showEvent(event);
}

void ModalDialog::fitToContent() {
    // The text's height at the dialog's width, up to a limit beyond which it scrolls.
    const QMargins margins = layout()->contentsMargins();
    // With the default width of 460 and side margins of 24 each, the text is measured at 412. A
    // text 200 high gets an area of 200; one 900 high gets 360 and scrolls.
    const int textWidth = width() - margins.left() - margins.right();
    if (!body_->text().isEmpty())
        bodyArea_->setFixedHeight(std::min(body_->heightForWidth(textWidth), kMaxBodyHeight));
    // Then the dialog itself, so no room is left over between its parts.
    layout()->invalidate();
    layout()->activate();  // the minimum size follows the parts' new sizes
    const int height = layout()->totalHeightForWidth(width());
    if (height > 0) resize(width(), height);
}

QPushButton* ModalDialog::addButton(const QString& text, int result) {
    return addButton(text, [this, result] { done(result); });
}

QPushButton* ModalDialog::addButton(const QString& text, std::function<void()> onClick) {
    auto* button = textButton(text, this);
    // Dialog buttons are auto-default unless told otherwise, and a focused one would take over
    // Enter. Turning this off leaves Enter to the button explicitly made default, even after the
    // focus has moved.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, std::move(onClick));
    buttons_->addWidget(button);
    return button;
}

// The connection holds a copy of the promise, so the promise lives as long as the dialog does. If
// the dialog is destroyed without finishing, the last copy goes with it and the waiting task gets
// BrokenPromise. The connection is made before `open()`, so no result can be missed.
Task<int> ModalDialog::run() {
    Promise<int> promise;
    connect(this, &QDialog::finished, this, [promise](int result) { promise.resolve(result); });
    setAttribute(Qt::WA_DeleteOnClose);
    open();
    return promise.task();
}

namespace {

// The parameters are taken by value because the coroutine outlives the caller's expression while
// it waits. `context` is a QPointer, so it turns null if the widget is deleted meanwhile.
Task<bool> ask(QPointer<QWidget> context, QString title, QString text, QString noText,
               QString yesText, QString objectName, bool destructive) {
    if (!context) co_return false;
    auto* dialog = new ModalDialog(context, title);
    dialog->setObjectName(objectName);
    dialog->setBodyText(text);
    QPushButton* no = dialog->addButton(noText, QDialog::Rejected);
    QPushButton* yes = dialog->addButton(yesText, QDialog::Accepted);
    // The default button also gets the focus, so that Enter and Space both give the same answer at
    // first: "no" for a destructive question, "yes" otherwise.
    QPushButton* byDefault = destructive ? no : yes;
    byDefault->setDefault(true);
    byDefault->setFocus();
    int result = QDialog::Rejected;
    try {
        result = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return false;
    }
    // `context` is checked again after the wait, so a "yes" does not reach a caller whose widget
    // has gone.
    co_return result == QDialog::Accepted && context;
}

}  // namespace

Task<bool> askConfirm(QPointer<QWidget> context, QString title, QString text, QString noText,
                      QString yesText, QString objectName) {
    return ask(std::move(context), std::move(title), std::move(text), std::move(noText),
               std::move(yesText), std::move(objectName), false);
}

Task<bool> askDestructive(QPointer<QWidget> context, QString title, QString text,
                          QString noText, QString yesText, QString objectName) {
    return ask(std::move(context), std::move(title), std::move(text), std::move(noText),
               std::move(yesText), std::move(objectName), true);
}

ProgressDialog::ProgressDialog(QWidget* parent, const QString& text) : QDialog(parent) {
    setObjectName(QStringLiteral("progressDialog"));
    setModal(true);
    setStyleKind(this, "modal");
    // CustomizeWindowHint drops the default title bar buttons, and only the title is asked for
    // again.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(text);
    setFixedWidth(360);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    auto* spinner = new QProgressBar(this);
    spinner->setRange(0, 0);  // busy, no known end
    spinner->setTextVisible(false);
    spinner->setFixedWidth(72);
    layout->addWidget(spinner);
    layout->addWidget(plainLabel(text, this, true), 1);
}

// `context` must not be null here. The returned pointer clears itself once the dialog is deleted
// after closing.
QPointer<ProgressDialog> ProgressDialog::open(QWidget* context, const QString& text) {
    auto* dialog = new ProgressDialog(context->window(), text);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qualified because the static `open` hides the base class's method of that name.
    dialog->QDialog::open();
    return dialog;
}

// Ends the dialog through `done()`, since `reject()` is overridden to do nothing. The flag is set
// first, so `closeEvent` no longer refuses a close from here on.
void ProgressDialog::finish() {
    finishing_ = true;
    done(QDialog::Accepted);
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    if (finishing_)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

}  // namespace ostrel
