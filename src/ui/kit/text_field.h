#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace ostrel {

// A labelled line edit with a help text under it, replaced by an error text when there is
// one.
class TextField : public QWidget {
    Q_OBJECT

public:
    explicit TextField(const QString& label, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return edit_; }
    QString text() const { return edit_->text(); }
    void setText(const QString& text) { edit_->setText(text); }
    void setHelperText(const QString& text);
    // Empty: no error.
    void setErrorText(const QString& text);
    QString errorText() const { return error_; }
    QLabel* label() const { return label_; }

private:
    void refreshNote();
    QLabel* label_;
    QLineEdit* edit_;
    QLabel* note_;
    QString helper_;
    QString error_;
};

}  // namespace ostrel
