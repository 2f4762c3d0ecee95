#pragma once

// Modal dialogs over the window: a titled dialog with text, content and buttons that only
// its buttons (or Escape, or closing it) end; a yes/no confirmation; and a progress dialog
// the user cannot dismiss.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

#include "core/async/task.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class WrappingLabel;

class ModalDialog : public QDialog {
    Q_OBJECT

public:
    // A dialog over the window of `context`.
    ModalDialog(QWidget* context, const QString& title);

    // Plain text under the title; long text scrolls.
    void setBodyText(const QString& text);
    QLabel* bodyLabel() const { return body_; }
    // Room for fields and other content, under the text.
    QVBoxLayout* contentLayout() const { return content_; }
    // A button that closes the dialog with `result` (QDialog::Rejected for "no").
    QPushButton* addButton(const QString& text, int result);
    // A button that runs `onClick` and leaves closing to it.
    QPushButton* addButton(const QString& text, std::function<void()> onClick);
    void setDialogWidth(int width);
    // As tall as the content at the dialog's width (call after the content changed size).
    void fitToContent();

    // Shows the dialog and finishes with its result; Escape and closing its window count as
    // QDialog::Rejected. The dialog deletes itself when done. Fails with BrokenPromise when
    // the dialog is destroyed unanswered (its window went away).
    Task<int> run();

protected:
    void showEvent(QShowEvent* event) override;

private:
    WrappingLabel* heading_;
    QWidget* bodyArea_;
    QLabel* body_;
    QVBoxLayout* content_;
    QHBoxLayout* buttons_;
};

// Asks a question with a "no" and a "yes" button; true only for "yes". Closing the dialog
// any other way, or the screen going away, counts as no. `text` may be empty. Enter answers
// yes.
Task<bool> askConfirm(QPointer<QWidget> context, QString title, QString text, QString noText,
                      QString yesText, QString objectName = {});

// The same for a question whose "yes" destroys something (deleting, discarding edits):
// Enter answers no, so only a deliberate choice of "yes" goes ahead.
Task<bool> askDestructive(QPointer<QWidget> context, QString title, QString text,
                          QString noText, QString yesText, QString objectName = {});

// "Working…" over the window; Escape and the window's close button do nothing. Close it
// with finish().
class ProgressDialog : public QDialog {
    Q_OBJECT

public:
    static QPointer<ProgressDialog> open(QWidget* context, const QString& text);
    void finish();

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    ProgressDialog(QWidget* parent, const QString& text);
    bool finishing_ = false;
};

}  // namespace ostrel
