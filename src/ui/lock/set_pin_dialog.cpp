/*
 * Asks for a new app PIN or password twice and stores it through the lock. showSetPinDialog()
 * opens the dialog and waits for its result; inside, setMode() prepares both fields for the chosen
 * kind, save() checks the entries, and store() hands the text to the lock and closes the dialog as
 * accepted. The fields are wiped when the kind changes and when the dialog is destroyed, and
 * saving_ keeps a second store from starting.
 */
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/lock/pin_lock.h"
#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/segmented_button.h"
#include "ui/kit/style.h"
#include "ui/kit/text_field.h"
#include "ui/lock/pin_dialogs.h"
#include "ui/lock/secret_field.h"

namespace ostrel {
namespace {

constexpr int kWidth = 360;

// PinLock::validate() names a problem by a key; a key other than passwordLength gets the PIN
// length text.
QString problemText(const QString& key) {
    return key == QStringLiteral("passwordLength") ? texts().lockPasswordLength()
                                                   : texts().lockPinLength();
}

class SetPinDialog : public ModalDialog {
public:
    SetPinDialog(QWidget* context, PinLock& lock)
        : ModalDialog(context, texts().setPinTitle()), lock_(lock) {
        setObjectName(QStringLiteral("setPinDialog"));
        setDialogWidth(kWidth);
        choice_ = new SegmentedButton(this);
        choice_->setObjectName(QStringLiteral("pinKindChoice"));
        choice_->addSegment(texts().setPinChoicePin(), 0);
        choice_->addSegment(texts().lockPasswordLabel(), 1);
        // Chosen before currentChanged is connected, so the handler does not run during
        // construction; setMode(true) below does the set-up instead.
        choice_->setCurrent(0);
        // Enter in a field must not press a segment (a dialog's push buttons take Enter).
        for (QPushButton* segment : choice_->findChildren<QPushButton*>())
            segment->setAutoDefault(false);
        first_ = new TextField(texts().lockPinLabel(), this);
        first_->lineEdit()->setObjectName(QStringLiteral("pinFirst"));
        second_ = new TextField(texts().setPinRepeat(), this);
        second_->lineEdit()->setObjectName(QStringLiteral("pinRepeat"));
        progress_ = new QProgressBar(this);
        progress_->setRange(0, 0);
        progress_->setTextVisible(false);
        progress_->setFixedHeight(3);
        QSizePolicy keepRoom = progress_->sizePolicy();
        keepRoom.setRetainSizeWhenHidden(true);
        progress_->setSizePolicy(keepRoom);
        progress_->hide();
        contentLayout()->addWidget(choice_);
        contentLayout()->addWidget(first_);
        contentLayout()->addWidget(second_);
        contentLayout()->addWidget(progress_);
        cancel_ = addButton(texts().cancel(), QDialog::Rejected);
        // Save gets a callback instead of a result code, since the dialog must stay open when the
        // entries are refused.
        save_ = addButton(texts().save(), [this] { save(); });
        save_->setObjectName(QStringLiteral("savePinButton"));
        setMode(true);
        connect(choice_, &SegmentedButton::currentChanged, this, [this](int id) {
            setMode(id == 0);
            first_->lineEdit()->setFocus(Qt::OtherFocusReason);
        });
        connect(first_->lineEdit(), &QLineEdit::returnPressed, this,
                [this] { second_->lineEdit()->setFocus(Qt::OtherFocusReason); });
        connect(second_->lineEdit(), &QLineEdit::returnPressed, this, [this] { save(); });
        first_->lineEdit()->setFocus(Qt::OtherFocusReason);
    }

    ~SetPinDialog() override {
        // This covers cancelling too, when the entries are still in the fields.
        wipeSecretField(first_->lineEdit());
        wipeSecretField(second_->lineEdit());
    }

    TextField* errorField() const { return second_; }

private:
    void setMode(bool numeric) {
        numeric_ = numeric;
        // Both fields are emptied before the mode changes, as a password typed so far need not fit
        // the digits-only field.
        wipeSecretField(first_->lineEdit());
        wipeSecretField(second_->lineEdit());
        setSecretFieldMode(first_->lineEdit(), numeric);
        setSecretFieldMode(second_->lineEdit(), numeric);
        first_->label()->setText(numeric ? texts().lockPinLabel() : texts().lockPasswordLabel());
        second_->setErrorText({});
    }

    void save() {
        if (saving_) return;
        QString text = first_->lineEdit()->text();
        // Only the first entry is validated, since the second has to equal it anyway. A problem
        // with either one is shown at the second field.
        if (std::optional<QString> problem = PinLock::validate(text, numeric_)) {
            // The field still shares this buffer, so wipeText() only drops the copy, and the entry
            // stays in the field to be corrected.
            wipeText(text);
            second_->setErrorText(problemText(*problem));
            return;
        }
        QString repeat = second_->lineEdit()->text();
        const bool differ = text != repeat;
        // The comparison is done, so this copy is dropped whether or not the entries match.
        wipeText(repeat);
        if (differ) {
            wipeText(text);
            second_->setErrorText(texts().setPinEntriesDiffer());
            return;
        }
        second_->setErrorText({});
        saving_ = true;
        for (QWidget* part : {static_cast<QWidget*>(choice_), static_cast<QWidget*>(first_),
                              static_cast<QWidget*>(second_), static_cast<QWidget*>(cancel_),
                              static_cast<QWidget*>(save_)})
            part->setEnabled(false);
        progress_->show();
        // The fields let go of their copies; ours goes to the lock, which wipes it.
        first_->lineEdit()->clear();
        second_->lineEdit()->clear();
        store(std::move(text)).detach();
    }

    Task<void> store(QString text) {
        // The dialog may be destroyed while the lock is still storing; done() is then skipped.
        QPointer<SetPinDialog> self(this);
        Task<void> setting = lock_.set(std::move(text), numeric_);
        co_await setting;  // a failure leaves the dialog in its saving state
        if (self) done(QDialog::Accepted);
    }

    PinLock& lock_;
    SegmentedButton* choice_;
    TextField* first_;
    TextField* second_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QPushButton* save_;
    bool numeric_ = true;
    bool saving_ = false;
};

}  // namespace

Task<bool> showSetPinDialog(QPointer<QWidget> context, PinLock& lock) {
    // The widget that asked may already be gone; the answer is then that nothing was stored.
    if (!context) co_return false;
    auto* dialog = new SetPinDialog(context, lock);
    int result = QDialog::Rejected;
    try {
        result = co_await dialog->run();
    } catch (const BrokenPromise&) {
        // run() ended without a result, which counts the same as cancelling.
        co_return false;
    }
    co_return result == QDialog::Accepted;
}

}  // namespace ostrel
