/*
 * Stacks a label, a line edit and a note line. The helper and error texts are stored apart, and
 * both setters end in refreshNote, which works out the note and the edit's look from them.
 */
#include "ui/kit/text_field.h"

#include <QVBoxLayout>

#include "ui/kit/labels.h"
#include "ui/kit/style.h"

namespace ostrel {

TextField::TextField(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    label_ = plainLabel(label, this);
    setStyleRole(label_, "secondary");
    edit_ = new QLineEdit(this);
    setStyleKind(edit_, "field");
    label_->setBuddy(edit_);
    note_ = plainLabel({}, this, true);
    note_->setFont(scaledFont(note_->font(), 0.9));
    note_->hide();
    layout->addWidget(label_);
    layout->addWidget(edit_);
    layout->addWidget(note_);
}

void TextField::setHelperText(const QString& text) {
    helper_ = text;
    refreshNote();
}

void TextField::setErrorText(const QString& text) {
    error_ = text;
    refreshNote();
}

// An error hides the helper text without losing it, so clearing the error brings the helper back.
// With both empty the note is hidden and takes no room.
void TextField::refreshNote() {
    const bool failed = !error_.isEmpty();
    note_->setText(failed ? error_ : helper_);
    note_->setVisible(!note_->text().isEmpty());
    setStyleRole(note_, failed ? "error" : "secondary");
    setStyleProperty(edit_, "error", failed);
}

}  // namespace ostrel
