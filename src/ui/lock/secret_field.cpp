#include "ui/lock/secret_field.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "ostrel_core/bytes.h"

namespace ostrel {

void setSecretFieldMode(QLineEdit* edit, bool numeric) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    delete edit->validator();
    if (numeric) {
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,8}")), edit));
        edit->setMaxLength(8);
        edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData |
                                  Qt::ImhNoPredictiveText);
    } else {
        edit->setValidator(nullptr);
        edit->setMaxLength(1024);
        edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                  Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    }
}

void wipeText(QString& text) {
    // Only when the buffer is ours alone: writing would otherwise copy it first.
    if (!text.isEmpty() && !text.isDetached()) {
        text.clear();
        return;
    }
    if (!text.isEmpty())
        secureWipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

void wipeSecretField(QLineEdit* edit) {
    // The field's own buffer is shared with the copy taken here; once the field lets go of
    // it, the copy is the only owner and can be overwritten in place.
    QString held = edit->text();
    edit->clear();
    wipeText(held);
}

}  // namespace ostrel
