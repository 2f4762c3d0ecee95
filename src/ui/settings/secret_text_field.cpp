/*
 * Wraps a line edit for hidden input: the shared secret-field helpers set its mode and wipe it,
 * and Enter is passed on to the caller's handler if one was given.
 */
#include "ui/settings/secret_text_field.h"

#include "ui/lock/secret_field.h"

namespace ostrel {

SecretField::SecretField(const QString& label, Options options, QWidget* parent)
    : TextField(label, parent), pinMode_(options.pinMode), focusOnShow_(options.focusOnShow) {
    QLineEdit* edit = lineEdit();
    edit->setObjectName(QStringLiteral("secret"));
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));  // "•"
    setSecretFieldMode(edit, pinMode_);
    if (options.onEnter)
        connect(edit, &QLineEdit::returnPressed, this, std::move(options.onEnter));
}

void SecretField::setPinMode(bool pinMode) {
    wipe();
    pinMode_ = pinMode;
    setSecretFieldMode(lineEdit(), pinMode);
}

void SecretField::wipe() {
    wipeSecretField(lineEdit());
}

void SecretField::showEvent(QShowEvent* event) {
    TextField::showEvent(event);
    // Focus is taken on the first show only, so showing the field again does not move it.
    if (focusOnShow_ && !focused_) {
        focused_ = true;
        lineEdit()->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace ostrel
