#pragma once

// A short message at the bottom of the window that goes away by itself. One at a time: a
// new one replaces the one showing.

#include <QFrame>
#include <QString>
#include <chrono>

#include "core/async/clock.h"

class QLabel;

namespace ostrel {

class SnackBar : public QFrame {
    Q_OBJECT

public:
    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend SnackBar* showSnackBar(QWidget*, const QString&, std::chrono::milliseconds, Clock&);
    SnackBar(QWidget* window, const QString& text);
    void place();
    QLabel* label_;
    TimerHandle hideTimer_;  // goes with the bar when a newer one replaces it
};

// Shows `text` at the bottom of the window of `context` for `duration` of `clock`'s time.
SnackBar* showSnackBar(QWidget* context, const QString& text,
                       std::chrono::milliseconds duration = std::chrono::seconds(4),
                       Clock& clock = Clock::system());

}  // namespace ostrel
