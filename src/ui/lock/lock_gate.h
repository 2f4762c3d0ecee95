#pragma once

// Wraps the app's content and lays the lock screen over it while the app lock applies. The
// content keeps running (sessions, transfers, tunnels) but is hidden, takes no focus and
// gets no keyboard, mouse or shortcut event; the app's other windows are hidden until the
// lock opens. After the app has been away (inactive, hidden) for `lockAfter` seconds it
// locks again.

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/async/clock.h"

class QMainWindow;
class QStackedLayout;

namespace ostrel {

class AppSettings;
class PinLock;
class PinLockScreen;

class LockGate : public QWidget {
    Q_OBJECT

public:
    // Starts locked exactly when the app lock is on.
    LockGate(AppSettings& settings, PinLock& lock, std::function<void()> reset, QWidget* content,
             QWidget* parent = nullptr, Clock& clock = Clock::system());
    ~LockGate() override;

    // The lock screen shows (the lock is due and the app lock is on).
    bool isLocked() const;
    void lock();
    QWidget* content() const { return content_; }
    // nullptr while unlocked.
    PinLockScreen* lockScreen() const { return screen_; }

    // What the desktop reports: the app left the foreground or came back.
    void applicationStateChanged(Qt::ApplicationState state);

Q_SIGNALS:
    void lockedChanged(bool locked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    void unlock();
    bool belongsToLock(const QObject* object) const;
    void hideOtherWindows();
    void hideLater(QWidget* window, bool now);
    void showHiddenWindows();

    AppSettings& settings_;
    PinLock& pinLock_;
    Clock& clock_;
    std::function<void()> reset_;
    QWidget* content_;
    QStackedLayout* layout_ = nullptr;
    PinLockScreen* screen_ = nullptr;
    bool locked_ = false;
    bool shown_ = false;  // whether the lock screen is up
    bool resetting_ = false;
    std::optional<Clock::TimePoint> awaySince_;
    TimerHandle lockTimer_;
    QList<QPointer<QWidget>> hiddenWindows_;
    QPointer<QWidget> focusBefore_;
};

// Puts the gate around the window's central widget; the window owns it.
LockGate* installLockGate(QMainWindow& window, AppSettings& settings, PinLock& lock,
                          std::function<void()> reset, Clock& clock = Clock::system());

}  // namespace ostrel
