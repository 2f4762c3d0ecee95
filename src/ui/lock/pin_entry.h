#pragma once

// The field where the app PIN or password is typed, with its error line, a progress line
// while the slow check runs, and outside dialogs an "Unlock" button. After too many wrong
// entries it counts the wait down and refuses entries until it has run out.

#include <QWidget>
#include <chrono>
#include <functional>

#include "core/async/clock.h"
#include "core/async/task.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace ostrel {

class PinLock;
class TextField;

class PinEntry : public QWidget {
    Q_OBJECT

public:
    PinEntry(PinLock& lock, std::function<void()> onOk, bool inDialog, QWidget* parent = nullptr,
             Clock& clock = Clock::system());
    ~PinEntry() override;

    QLineEdit* field() const;
    QPushButton* unlockButton() const { return unlock_; }  // nullptr in a dialog
    // Checks what is typed (nothing while a check runs, while waiting, or when empty).
    void submit();
    bool isBusy() const { return busy_; }
    bool isNumeric() const { return numeric_; }
    std::chrono::milliseconds waitShown() const { return wait_; }
    QString errorText() const;

Q_SIGNALS:
    // The mode or the wait is known (after start-up) or the state changed.
    void stateChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintUnlockIcon();
    Task<void> start();
    Task<void> check(QString text);
    void countDown(std::chrono::milliseconds left);
    void tick();
    void refresh();

    PinLock& lock_;
    Clock& clock_;
    std::function<void()> onOk_;
    TextField* field_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* unlock_ = nullptr;
    bool numeric_ = true;
    bool busy_ = false;
    bool wrong_ = false;
    std::chrono::milliseconds wait_{0};
    Clock::TimePoint waitEnd_;
    TimerHandle countdown_;
};

}  // namespace ostrel
