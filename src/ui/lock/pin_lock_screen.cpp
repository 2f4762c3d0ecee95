/*
 * Builds the page that covers the app while it is locked, as two views in one stack: the PIN entry
 * and the reset question. A correct entry goes from PinEntry straight to the caller's onUnlocked
 * and the reset button calls onReset; the screen itself neither unlocks nor wipes anything. Tab
 * moves only among the controls of the view in front.
 */
#include "ui/lock/pin_lock_screen.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"
#include "ui/lock/pin_entry.h"
#include "ui/theme/app_theme.h"

namespace ostrel {
namespace {

constexpr int kMaxWidth = 360;

// Equal stretches above and below keep the column in the middle as the page grows. The page may
// start without a parent, since the stack adopts it.
QWidget* centredColumn(QWidget* column, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    outer->addWidget(centered(column, kMaxWidth, page));
    outer->addStretch(1);
    return page;
}

}  // namespace

PinLockScreen::PinLockScreen(PinLock& lock, std::function<void()> onUnlocked,
                             std::function<void()> onReset, QWidget* parent, Clock& clock)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pinLockScreen"));
    setAutoFillBackground(true);  // nothing of what lies below shows through
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    views_ = new QStackedWidget(this);
    // The order of these two calls fixes the indexes that showsResetQuestion() and
    // showResetQuestion() use: 0 for the entry, 1 for the question. The first call also creates
    // entry_, which the focus proxy below needs.
    views_->addWidget(buildNormalView(lock, std::move(onUnlocked), clock));
    views_->addWidget(buildResetView(std::move(onReset)));
    layout->addWidget(views_);
    // entry_ passes the focus on to its own field, so setFocus() on the screen ends at the place
    // to type.
    setFocusProxy(entry_);
}

QWidget* PinLockScreen::buildNormalView(PinLock& lock, std::function<void()> onUnlocked,
                                        Clock& clock) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* icon = new IconLabel(IconKind::lock, 72, Tone::primary, column);
    icon->setAlignment(Qt::AlignCenter);
    auto* name = plainLabel(texts().appTitle(), column);
    name->setAlignment(Qt::AlignCenter);
    name->setFont(scaledFont(name->font(), 1.6, QFont::DemiBold));
    // The false asks for PinEntry's own Unlock button, as this is not a dialog.
    entry_ = new PinEntry(lock, std::move(onUnlocked), false, column, clock);
    forgot_ = textButton(texts().lockForgotPin(), column);
    forgot_->setObjectName(QStringLiteral("forgotPinButton"));
    connect(forgot_, &QPushButton::clicked, this, [this] { showResetQuestion(true); });
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(name);
    layout->addSpacing(8);
    layout->addWidget(entry_);
    layout->addWidget(forgot_, 0, Qt::AlignHCenter);
    return centredColumn(column, nullptr);
}

QWidget* PinLockScreen::buildResetView(std::function<void()> onReset) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* title = new WrappingLabel(texts().lockResetTitle(), column);
    title->setFont(scaledFont(title->font(), 1.3, QFont::DemiBold));
    auto* text = new WrappingLabel(texts().lockResetText(), column);
    reset_ = new Button(texts().lockResetAction(), column);
    reset_->setObjectName(QStringLiteral("resetLockButton"));
    setStyleKind(reset_, "filled");
    paintResetButton();
    cancelReset_ = textButton(texts().cancel(), column);
    cancelReset_->setObjectName(QStringLiteral("cancelResetButton"));
    // The button stays enabled after a click, so onReset may be called again; the callback from
    // appLockReset() ignores calls while a reset runs.
    connect(reset_, &QPushButton::clicked, this, [onReset = std::move(onReset)] {
        if (onReset) onReset();
    });
    connect(cancelReset_, &QPushButton::clicked, this, [this] { showResetQuestion(false); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelReset_);
    buttons->addWidget(reset_);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addLayout(buttons);
    return centredColumn(column, nullptr);
}

void PinLockScreen::paintResetButton() {
    const ColorScheme& scheme = currentColorScheme();
    reset_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                              .arg(scheme.error.name(), scheme.onError.name()));
}

void PinLockScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The theme changed: the error colour of the reset button follows.
    if (event->type() == QEvent::PaletteChange && reset_) paintResetButton();
}

bool PinLockScreen::showsResetQuestion() const {
    return views_->currentIndex() == 1;
}

void PinLockScreen::showResetQuestion(bool shown) {
    views_->setCurrentIndex(shown ? 1 : 0);
    // Cancel gets the focus, so a key pressed out of habit does not start the reset.
    if (shown)
        cancelReset_->setFocus(Qt::OtherFocusReason);
    else
        entry_->setFocus(Qt::OtherFocusReason);
}

// Replaces Qt's own walk, which could leave the lock screen for the rest of the window. It starts
// at the focused control, or at the screen if the focus is elsewhere, and follows the focus chain
// to the next control that may take Tab. During a wait the disabled PIN field and Unlock button
// are passed over.
bool PinLockScreen::focusNextPrevChild(bool next) {
    QWidget* current = QApplication::focusWidget();
    if (!current || !isAncestorOf(current)) current = this;
    QWidget* candidate = current;
    for (int guard = 0; guard < 1000; ++guard) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        // The chain is a ring, so meeting the start again means no other control qualifies.
        if (!candidate || candidate == current) break;
        // isVisibleTo() leaves out the view the stack has hidden. Widgets with a focus proxy, such
        // as PinEntry, are skipped because the walk reaches the real field by itself.
        if (isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled() &&
            (candidate->focusPolicy() & Qt::TabFocus) && !candidate->focusProxy()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;  // nothing else here: the focus stays
}

}  // namespace ostrel
