/*
 * Takes a typed PIN or password, has the lock check it and shows the outcome. submit() moves the
 * text out of the field into check(), whose verdict leads either to onOk_ or to countDown(), which
 * with tick() runs any wait during which entries are refused. busy_, wait_ and wrong_ hold the
 * state, and refresh() turns them into what the widgets show, so it has to follow a change to
 * them. The coroutines can outlive the widget, hence the QPointer test after each co_await.
 */
#include "ui/lock/pin_entry.h"

#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/lock/pin_lock.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "ui/kit/text_field.h"
#include "ui/lock/format_wait.h"
#include "ui/lock/secret_field.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

using std::chrono::milliseconds;

namespace {
constexpr milliseconds kTick{250};
}  // namespace

PinEntry::PinEntry(PinLock& lock, std::function<void()> onOk, bool inDialog, QWidget* parent,
                   Clock& clock)
    : QWidget(parent), lock_(lock), clock_(clock), onOk_(std::move(onOk)) {
    setObjectName(QStringLiteral("pinEntry"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    field_ = new TextField(texts().lockPinLabel(), this);
    field()->setObjectName(QStringLiteral("pinField"));
    // Digits are assumed until start() has asked the lock which mode applies.
    setSecretFieldMode(field(), true);
    layout->addWidget(field_);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(3);
    // Keeps its room when hidden, so the layout does not jump while a check runs.
    QSizePolicy keepRoom = progress_->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keepRoom);
    progress_->hide();
    layout->addWidget(progress_);
    if (!inDialog) {
        unlock_ = filledButton(texts().lockUnlock(), this);
        unlock_->setObjectName(QStringLiteral("unlockButton"));
        paintUnlockIcon();
        connect(unlock_, &QPushButton::clicked, this, &PinEntry::submit);
        layout->addWidget(unlock_);
    }
    connect(field(), &QLineEdit::returnPressed, this, &PinEntry::submit);
    setFocusProxy(field());
    refresh();
    start().detach();
}

PinEntry::~PinEntry() {
    // The child field still exists here; QWidget's destructor deletes it only afterwards.
    wipeSecretField(field());
}

void PinEntry::paintUnlockIcon() {
    unlock_->setIcon(QIcon(
        iconPixmap(IconKind::lock, 18, currentColorScheme().onPrimary, devicePixelRatioF())));
}

// The icon is a pixmap painted in a theme colour, so a new palette needs a new pixmap. In a dialog
// there is no button to paint.
void PinEntry::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && unlock_) paintUnlockIcon();
}

QLineEdit* PinEntry::field() const {
    return field_->lineEdit();
}

QString PinEntry::errorText() const {
    return field_->errorText();
}

Task<void> PinEntry::start() {
    QPointer<PinEntry> self(this);
    const bool numeric = co_await lock_.isNumeric();
    if (!self) co_return;
    numeric_ = numeric;
    field_->label()->setText(numeric ? texts().lockPinLabel() : texts().lockPasswordLabel());
    setSecretFieldMode(field(), numeric);
    const milliseconds left = co_await lock_.waitLeft();
    if (!self) co_return;
    countDown(left);
    Q_EMIT stateChanged();
}

void PinEntry::submit() {
    if (busy_ || wait_.count() > 0 || field()->text().isEmpty()) return;
    busy_ = true;
    QString text = field()->text();
    // The field lets go of its copy; ours is wiped by the lock once hashed.
    field()->clear();
    refresh();
    check(std::move(text)).detach();
}

Task<void> PinEntry::check(QString text) {
    QPointer<PinEntry> self(this);
    PinVerdict verdict;
    try {
        Task<PinVerdict> verifying = lock_.verify(std::move(text));
        verdict = co_await verifying;
    } catch (...) {
        // A check that throws counts as a wrong entry without a wait, so an error does not unlock.
        verdict = PinVerdict{PinCheck::wrong, {}};
    }
    if (!self) co_return;
    busy_ = false;
    wrong_ = verdict.check == PinCheck::wrong;
    if (verdict.check == PinCheck::ok) {
        // The widgets are settled first, because onOk_ may lead to this widget's removal; nothing
        // here touches it afterwards.
        refresh();
        if (onOk_) onOk_();
        co_return;
    }
    // This also enables the field when there is no wait, and so must come before setFocus(): a
    // disabled widget takes no focus. After a wait, tick() gives the focus back.
    countDown(verdict.delay);
    field()->setFocus(Qt::OtherFocusReason);
    Q_EMIT stateChanged();
}

void PinEntry::countDown(milliseconds left) {
    countdown_.cancel();
    wait_ = std::max(milliseconds(0), left);
    if (wait_.count() > 0) {
        // A fixed end time keeps late ticks from adding up. With ticks on time, a 1100 ms wait is
        // over at the fifth one, 1250 ms in.
        waitEnd_ = clock_.now() + wait_;
        countdown_ = clock_.startTimer(kTick, [this] { tick(); });
    }
    refresh();
}

void PinEntry::tick() {
    wait_ = std::chrono::duration_cast<milliseconds>(waitEnd_ - clock_.now());
    if (wait_.count() <= 0) {
        wait_ = milliseconds(0);
        refresh();
        field()->setFocus(Qt::OtherFocusReason);
        Q_EMIT stateChanged();
        return;
    }
    countdown_ = clock_.startTimer(kTick, [this] { tick(); });
    refresh();
}

// A wait hides the wrong-entry message, which comes back when the wait ends, as wrong_ keeps its
// value until the next verdict.
void PinEntry::refresh() {
    const bool waiting = wait_.count() > 0;
    if (waiting)
        field_->setErrorText(texts().lockTooManyAttempts(formatWait(wait_)));
    else
        field_->setErrorText(wrong_ ? texts().lockWrongEntry() : QString());
    field()->setEnabled(!busy_ && !waiting);
    progress_->setVisible(busy_);
    if (unlock_) unlock_->setEnabled(!busy_ && !waiting);
}

}  // namespace ostrel
