/*
 * Switches between the app's content and a lock screen, and keeps input from other widgets while
 * the lock screen is up. Start-up, lock(), unlock(), settings changes and time away all lead to
 * apply(), which compares what is due with shown_ and acts only on a difference. While shown_ is
 * true, the application-wide event filter swallows input meant for other widgets, returns stray
 * focus to the lock screen and hides windows that open.
 */
#include "ui/lock/lock_gate.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QStackedLayout>
#include <QTimer>

#include "app/app_settings.h"
#include "ui/lock/pin_lock_screen.h"

namespace ostrel {
namespace {

bool isInputEvent(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod:
        case QEvent::ToolTip:
        case QEvent::WhatsThis:
        case QEvent::NativeGesture:
        case QEvent::Gesture: return true;
        default: return false;
    }
}

}  // namespace

LockGate::LockGate(AppSettings& settings, PinLock& lock, std::function<void()> reset,
                   QWidget* content, QWidget* parent, Clock& clock)
    : QWidget(parent),
      settings_(settings),
      pinLock_(lock),
      clock_(clock),
      reset_(std::move(reset)),
      content_(content) {
    setObjectName(QStringLiteral("lockGate"));
    layout_ = new QStackedLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(content_);
    // Must be set before the closing apply(), which then brings the lock screen up during
    // construction.
    locked_ = settings_.values().appLock;
    qApp->installEventFilter(this);
    connect(&settings_, &AppSettings::changed, this, &LockGate::apply);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &LockGate::applicationStateChanged);
    apply();
}

LockGate::~LockGate() {
    qApp->removeEventFilter(this);
}

bool LockGate::isLocked() const {
    return shown_;
}

void LockGate::lock() {
    locked_ = true;
    apply();
}

// The lock screen reaches this through a zero timer, so the screen is not taken down while its own
// callback is still running inside PinEntry::check().
void LockGate::unlock() {
    locked_ = false;
    apply();
}

void LockGate::apply() {
    // A running reset outranks the setting: switching appLock off leads here through
    // AppSettings::changed, and without resetting_ that call would bring the content back before
    // the app quits.
    const bool due = resetting_ || (locked_ && settings_.values().appLock);
    if (due == shown_) return;
    shown_ = due;
    if (due) {
        // First in line among the application's filters, ahead of any installed later.
        qApp->removeEventFilter(this);
        qApp->installEventFilter(this);
        // Noted before anything is hidden, since hiding a widget takes its focus away. Only focus
        // inside the content is remembered.
        QWidget* focus = QApplication::focusWidget();
        focusBefore_ = focus && content_->isAncestorOf(focus) ? focus : nullptr;
        hideOtherWindows();
        // A fresh screen each time: it asks the lock for the mode and any running wait.
        screen_ = new PinLockScreen(
            pinLock_, [this] { QTimer::singleShot(0, this, [this] { unlock(); }); },
            [this] {
                // The reset turns the setting off last; nothing shows before the app ends.
                resetting_ = true;
                if (reset_) reset_();
            },
            this, clock_);
        layout_->addWidget(screen_);
        layout_->setCurrentWidget(screen_);
        content_->hide();
        screen_->setFocus(Qt::OtherFocusReason);
    } else {
        layout_->setCurrentWidget(content_);
        content_->show();
        if (screen_) {
            layout_->removeWidget(screen_);
            screen_->hide();
            screen_->deleteLater();
            screen_ = nullptr;
        }
        // shown_ is already false, so eventFilter() lets these windows appear instead of hiding
        // them again.
        showHiddenWindows();
        if (focusBefore_ && focusBefore_->isVisible()) focusBefore_->setFocus(Qt::OtherFocusReason);
        focusBefore_ = nullptr;
    }
    Q_EMIT lockedChanged(shown_);
}

// The first report that the app is not active starts the count, and the return to active settles
// it. With lockAfter at 30, coming back after 20 s cancels the timer and nothing locks, while 30 s
// or more locks even if the timer has not fired yet. A negative lockAfter counts as 0, so any
// absence locks.
void LockGate::applicationStateChanged(Qt::ApplicationState state) {
    if (!settings_.values().appLock) return;
    using std::chrono::seconds;
    const seconds grace(std::max(0, settings_.values().lockAfter));
    if (state == Qt::ApplicationActive) {
        lockTimer_.cancel();
        if (awaySince_) {
            const auto away = clock_.now() - *awaySince_;
            awaySince_.reset();
            if (away >= grace) lock();
        }
        return;
    }
    // Inactive followed by hidden is one absence; starting over here would stretch the wait.
    if (awaySince_) return;
    awaySince_ = clock_.now();
    lockTimer_ = clock_.startTimer(grace, [this] {
        if (!locked_) lock();
    });
}

bool LockGate::belongsToLock(const QObject* object) const {
    if (!screen_) return false;
    for (const QObject* o = object; o; o = o->parent())
        if (o == screen_) return true;
    return false;
}

void LockGate::hideOtherWindows() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window() || !top->isVisible()) continue;
        hideLater(top, true);
    }
}

void LockGate::hideLater(QWidget* top, bool now) {
    if (top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip) {
        top->close();  // menus and tips are not brought back
        return;
    }
    // A window that shows itself again while locked is listed once. An entry goes null if its
    // window is deleted meanwhile, and showHiddenWindows() skips it.
    if (!hiddenWindows_.contains(top)) hiddenWindows_.append(top);
    // Not from within its own show: hiding there leaves Qt's state half done.
    if (now) {
        top->hide();
        return;
    }
    // Not from within its own show: hiding there leaves Qt's state half done.
    QTimer::singleShot(0, top, [top, this] {
        // The lock may have opened before this runs; then the window stays visible.
        if (shown_) top->hide();
    });
}

void LockGate::showHiddenWindows() {
    const QList<QPointer<QWidget>> windows = std::exchange(hiddenWindows_, {});
    for (const QPointer<QWidget>& top : windows)
        if (top) top->show();
}

// Installed on the application, so it sees events before the objects they are for; returning true
// drops the event. Painting, timers and the like pass, which keeps the content running.
bool LockGate::eventFilter(QObject* watched, QEvent* event) {
    if (!shown_) return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // A window opened while locked (a question from a session, say) waits unseen.
        if (widget->isWindow() && widget != window() && !belongsToLock(widget))
            hideLater(widget, false);
        return false;
    }
    if (type == QEvent::FocusIn && watched->isWidgetType() && !belongsToLock(watched) &&
        watched != window()) {
        // The focus change itself goes through. The lock screen takes the focus back on the next
        // turn of the event loop, and its focus proxy hands it to the PIN entry.
        if (screen_) QTimer::singleShot(0, screen_, [screen = screen_] {
            screen->setFocus(Qt::OtherFocusReason);
        });
        return false;
    }
    if (!isInputEvent(type)) return false;
    if (belongsToLock(watched)) return false;
    // Window-level events are passed on to the widget they are for, and judged there; a
    // shortcut is judged by the object that owns it.
    if (watched->isWindowType() && type != QEvent::Shortcut) return false;
    if (type == QEvent::ShortcutOverride) event->accept();  // so no shortcut is looked for
    return true;
}

LockGate* installLockGate(QMainWindow& window, AppSettings& settings, PinLock& lock,
                          std::function<void()> reset, Clock& clock) {
    // Taken out first, because setCentralWidget() deletes the widget it replaces.
    QWidget* content = window.takeCentralWidget();
    // The main window is passed as the parent so that window() already names it when the
    // constructor's apply() looks for other windows to hide.
    auto* gate = new LockGate(settings, lock, std::move(reset), content, &window, clock);
    window.setCentralWidget(gate);
    return gate;
}

}  // namespace ostrel
