#pragma once

// What covers the app while it is locked: the lock icon, the app's name and the PIN entry,
// or the question whether to reset the lock (which wipes what opens the servers).

#include <QWidget>
#include <functional>

#include "core/async/clock.h"

class QPushButton;
class QStackedWidget;

namespace ostrel {

class PinEntry;
class PinLock;

class PinLockScreen : public QWidget {
    Q_OBJECT

public:
    PinLockScreen(PinLock& lock, std::function<void()> onUnlocked, std::function<void()> onReset,
                  QWidget* parent = nullptr, Clock& clock = Clock::system());

    PinEntry* entry() const { return entry_; }
    bool showsResetQuestion() const;
    QPushButton* forgotButton() const { return forgot_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* cancelResetButton() const { return cancelReset_; }
    void showResetQuestion(bool shown);

protected:
    // Tab moves among the lock screen's own controls and never into what it covers.
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildNormalView(PinLock& lock, std::function<void()> onUnlocked, Clock& clock);
    QWidget* buildResetView(std::function<void()> onReset);
    void paintResetButton();

    QStackedWidget* views_ = nullptr;
    PinEntry* entry_ = nullptr;
    QPushButton* forgot_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* cancelReset_ = nullptr;
};

}  // namespace ostrel
